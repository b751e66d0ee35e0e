import { describe, expect, it } from "vitest";
import { render, screen } from "@testing-library/react";
import { SegmentedSetting } from "../../src/pages/settings/SegmentedSetting";
import { generalRows, notificationKindRows, notificationsSwitch } from "../../src/pages/settings/rows";
import type { AppSettings } from "../../src/ipc/schemas";

const DEFAULTS: AppSettings = {
  theme: "system",
  refreshIntervalSecs: 300,
  refreshConcurrency: 4,
  launchAtLogin: false,
  notificationsEnabled: true,
  notifyTrafficSpike: true,
  notifyTrafficDrop: true,
  notifyZeroTraffic: true,
  notifyDailySummary: false,
  spikeThresholdPct: 50,
  dropThresholdPct: 50,
  zeroTrafficHours: 3,
  dailySummaryHour: 9,
  crashReporting: true,
  onboardingComplete: false,
};

const rows = [...generalRows, notificationsSwitch, ...notificationKindRows];
const byLabel = (label: string) => rows.find((r) => r.label === label)!;

describe("preference rows", () => {
  it("select the stored defaults", () => {
    const selected = rows.map((r) => r.options.find((o) => o.value === r.selected(DEFAULTS))?.label ?? null);
    expect(selected).toEqual(["5 minutes", "4", "System", "On", "On", "+50%", "−50%", "3 hours", "Off"]);
  });

  it.each<[string, Partial<AppSettings>]>([
    ["Refresh interval", { refreshIntervalSecs: 120 }],
    ["Traffic spike", { spikeThresholdPct: 30 }],
  ])("%s with an unlisted stored value selects nothing", (label, patch) => {
    const row = byLabel(label);
    const settings = { ...DEFAULTS, ...patch };
    expect(row.options.some((o) => o.value === row.selected(settings))).toBe(false);
  });

  it.each<[string, number | string, Partial<AppSettings>]>([
    ["Traffic spike", "off", { notifyTrafficSpike: false }],
    ["Traffic spike", 100, { notifyTrafficSpike: true, spikeThresholdPct: 100 }],
    ["Traffic drop", 75, { notifyTrafficDrop: true, dropThresholdPct: 75 }],
    ["No traffic for", "off", { notifyZeroTraffic: false }],
    ["Daily summary", 18, { notifyDailySummary: true, dailySummaryHour: 18 }],
    ["Crash reporting", "on", { crashReporting: true }],
    ["Crash reporting", "off", { crashReporting: false }],
    ["Notifications", "off", { notificationsEnabled: false }],
    ["Refresh interval", 0, { refreshIntervalSecs: 0 }],
    ["Theme", "dark", { theme: "dark" }],
  ])("%s = %s sends only its keys", (label, value, patch) => expect(byLabel(label).patch(value)).toEqual(patch));

  it.each<[string, number | string, string]>([
    ["Refresh interval", 0, "Refresh only when asked"],
    ["Refresh interval", 60, "Refresh every 1 minute"],
    ["Sites refreshed at once", 1, "Refresh One at a time at once"],
    ["Notifications", "off", "Turn notifications off"],
    ["Traffic drop", 25, "Alert when visitors fall by −25%"],
    ["No traffic for", 6, "Alert after 6 hours without a visitor"],
    ["Daily summary", "off", "Turn the daily summary off"],
  ])("%s option %s is named %j", (label, value, name) => {
    const row = byLabel(label);
    expect(row.describe(row.options.find((o) => o.value === value)!)).toBe(name);
  });
});

describe("SegmentedSetting", () => {
  it("presses only a strictly equal option and reports every click", () => {
    const picked: unknown[] = [];
    render(
      <SegmentedSetting
        label="Sites refreshed at once"
        options={[
          { value: 1, label: "One at a time" },
          { value: 4, label: "4" },
        ]}
        selected={"4"}
        describe={(o) => `Refresh ${o.label} at once`}
        onSelect={(v) => picked.push(v)}
      />,
    );
    expect(screen.getAllByRole("button").map((b) => b.getAttribute("aria-pressed"))).toEqual(["false", "false"]);
    screen.getByRole("button", { name: "Refresh 4 at once" }).click();
    screen.getByRole("button", { name: "Refresh 4 at once" }).click();
    expect(picked).toEqual([4, 4]);
  });
});
