// The preference rows: options, the value each row selects, and the patch one click sends.
import type { AppSettings, SettingsPatch } from "../../ipc/schemas";
import type { Option } from "./SegmentedSetting";

export interface SettingRow {
  label: string;
  hint?: string;
  options: Option[];
  selected: (s: AppSettings) => number | string;
  patch: (value: number | string) => SettingsPatch;
  describe: (o: Option) => string;
}

const onOff: Option[] = [
  { value: "on", label: "On" },
  { value: "off", label: "Off" },
];

export const generalRows: SettingRow[] = [
  {
    label: "Refresh interval",
    hint: "On Manual only nothing refreshes on its own — and no notifications are sent, since they follow the background refresh.",
    options: [
      { value: 0, label: "Manual only" },
      { value: 60, label: "1 minute" },
      { value: 300, label: "5 minutes" },
      { value: 900, label: "15 minutes" },
      { value: 1800, label: "30 minutes" },
    ],
    selected: (s) => s.refreshIntervalSecs,
    patch: (v) => ({ refreshIntervalSecs: v as number }),
    describe: (o) => (o.value === 0 ? "Refresh only when asked" : `Refresh every ${o.label}`),
  },
  {
    label: "Sites refreshed at once",
    hint: "Each provider also has its own limit; the lower one always applies.",
    options: [
      { value: 1, label: "One at a time" },
      { value: 4, label: "4" },
      { value: 8, label: "8" },
    ],
    selected: (s) => s.refreshConcurrency,
    patch: (v) => ({ refreshConcurrency: v as number }),
    describe: (o) => `Refresh ${o.label} at once`,
  },
  {
    label: "Theme",
    options: [
      { value: "system", label: "System" },
      { value: "light", label: "Light" },
      { value: "dark", label: "Dark" },
    ],
    selected: (s) => s.theme,
    patch: (v) => ({ theme: v as AppSettings["theme"] }),
    describe: (o) => `Use ${o.label} theme`,
  },
  {
    label: "Crash reporting",
    hint: "Sends the error, a stack trace, the app version and your OS version when something goes wrong. Never your credentials, your sites or your traffic data.",
    options: onOff,
    selected: (s) => (s.crashReporting ? "on" : "off"),
    patch: (v) => ({ crashReporting: v !== "off" }),
    describe: (o) => (o.value === "off" ? "Send no crash reports" : "Send crash reports"),
  },
];

export const notificationsSwitch: SettingRow = {
  label: "Notifications",
  hint: "Alerts are detected after each background refresh, so they need a Refresh interval other than Manual only, in General.",
  options: onOff,
  selected: (s) => (s.notificationsEnabled ? "on" : "off"),
  patch: (v) => ({ notificationsEnabled: v !== "off" }),
  describe: (o) => `Turn notifications ${o.label.toLowerCase()}`,
};

type Flag = "notifyTrafficSpike" | "notifyTrafficDrop" | "notifyZeroTraffic" | "notifyDailySummary";
type Level = "spikeThresholdPct" | "dropThresholdPct" | "zeroTrafficHours" | "dailySummaryHour";

function kindRow(
  label: string,
  hint: string | undefined,
  flag: Flag,
  level: Level,
  levels: Option[],
  offName: string,
  onName: (label: string) => string,
): SettingRow {
  return {
    label,
    hint,
    options: [{ value: "off", label: "Off" }, ...levels],
    selected: (s) => (s[flag] ? s[level] : "off"),
    // "Off" writes only the switch, so the stored level survives for next time.
    patch: (v) => (v === "off" ? { [flag]: false } : { [flag]: true, [level]: v as number }),
    describe: (o) => (o.value === "off" ? offName : onName(o.label)),
  };
}

export const notificationKindRows: SettingRow[] = [
  kindRow(
    "Traffic spike",
    "Compared against the same site at the same time yesterday.",
    "notifyTrafficSpike",
    "spikeThresholdPct",
    [
      { value: 25, label: "+25%" },
      { value: 50, label: "+50%" },
      { value: 100, label: "+100%" },
    ],
    "Turn traffic spike alerts off",
    (l) => `Alert when visitors rise by ${l}`,
  ),
  kindRow(
    "Traffic drop",
    "Compared against the same site at the same time yesterday.",
    "notifyTrafficDrop",
    "dropThresholdPct",
    [
      { value: 25, label: "−25%" },
      { value: 50, label: "−50%" },
      { value: 75, label: "−75%" },
    ],
    "Turn traffic drop alerts off",
    (l) => `Alert when visitors fall by ${l}`,
  ),
  kindRow(
    "No traffic for",
    "Only for sites that had visitors yesterday, so a quiet new site stays quiet.",
    "notifyZeroTraffic",
    "zeroTrafficHours",
    [
      { value: 1, label: "1 hour" },
      { value: 3, label: "3 hours" },
      { value: 6, label: "6 hours" },
      { value: 12, label: "12 hours" },
    ],
    "Turn no-traffic alerts off",
    (l) => `Alert after ${l} without a visitor`,
  ),
  kindRow(
    "Daily summary",
    "One notification covering all your sites, sent the next day.",
    "notifyDailySummary",
    "dailySummaryHour",
    [
      { value: 8, label: "8am" },
      { value: 9, label: "9am" },
      { value: 18, label: "6pm" },
    ],
    "Turn the daily summary off",
    (l) => `Send the daily summary at ${l}`,
  ),
];
