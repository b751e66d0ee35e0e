// Answers of the stand-in bridge, built relative to the current time.
export const ago = (ms) => new Date(Date.now() - ms).toISOString();

export function site(id, name, extra = {}) {
  return {
    id,
    provider: "clicky",
    providerSiteId: `p-${id}`,
    name,
    domain: `${name.toLowerCase().replace(/[^a-z0-9]+/g, "")}.example`,
    credentials: "cred-1",
    isFavorite: false,
    lastFetched: ago(120_000),
    ...extra,
  };
}

export function spark(values) {
  return values.map((v, i) => ({ date: `2026-12-${String(10 + i).padStart(2, "0")}`, visitors: v, pageviews: v * 2 }));
}

export function row(s, extra = {}) {
  return {
    site: s,
    visitorsOnline: 3,
    visitorsToday: 120,
    visitorsYesterday: 100,
    trend: { changePct: 20, changeAbsolute: 20, baselineVisitors: 100, basis: "sameTimeYesterday" },
    sparkline: spark([5, 8, 6, 9, 12, 10, 14]),
    isStale: false,
    lastFetched: s.lastFetched,
    ...extra,
  };
}

export const SETTINGS = {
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
  crashReporting: false,
  onboardingComplete: true,
};

export const SITES = [
  site("s1", "Alpha Blog", { isFavorite: true }),
  site("s2", "Beta Shop"),
  site("s3", "Gamma Docs", { provider: "plausible", credentials: "cred-2" }),
];

export const OVERVIEW = [
  row(SITES[0], { visitorsOnline: 5 }),
  row(SITES[1], { visitorsOnline: null, visitorsToday: 40, trend: null }),
  row(SITES[2], { visitorsOnline: 2, visitorsToday: 10, trend: { changePct: null, changeAbsolute: -5, baselineVisitors: 3, basis: "sameTimeYesterday" } }),
];

export const CREDENTIALS = [
  { ref: "cred-1", provider: "clicky", label: "Clicky", createdAt: ago(86_400_000) },
  { ref: "cred-2", provider: "plausible", label: "Work Plausible", createdAt: ago(3_600_000) },
  { ref: "cred-3", provider: "umami", label: "Spare Umami", createdAt: ago(60_000) },
];

export const PROVIDERS = [
  {
    id: "clicky",
    displayName: "Clicky",
    capabilities: { supportsVisitorsOnline: true, needsSelfHostedUrl: false },
    credentialModes: [
      {
        id: "account",
        label: "Account",
        description: "Sign in with your Clicky user name and password to pick from all your sites.",
        fields: [
          { key: "username", label: "Username", secret: false, help: "" },
          { key: "password", label: "Password", secret: true, help: "" },
        ],
        auth: "fields",
        discoversSites: true,
      },
      {
        id: "site",
        label: "Single site",
        description: "Use one site's ID and key.",
        fields: [
          { key: "site_id", label: "Site ID", secret: false, help: "" },
          { key: "sitekey", label: "Site key", secret: true, help: "Found under Preferences." },
        ],
        auth: "fields",
        discoversSites: true,
      },
    ],
  },
  {
    id: "umami",
    displayName: "Umami",
    capabilities: { supportsVisitorsOnline: true, needsSelfHostedUrl: true },
    credentialModes: [
      {
        id: "self_hosted",
        label: "Self-hosted",
        description: "",
        fields: [
          { key: "base_url", label: "Server address", secret: false, help: "The address you open Umami at." },
          { key: "username", label: "Username", secret: false, help: "" },
          { key: "password", label: "Password", secret: true, help: "" },
        ],
        auth: "fields",
        discoversSites: true,
      },
    ],
  },
];

export function snapshot(siteId, range, extra = {}) {
  const series = Array.from({ length: 7 }, (_, i) => ({ date: `2026-12-${String(10 + i).padStart(2, "0")}`, visitors: 100 + i * 10, pageviews: 250 + i * 17 }));
  return {
    siteId,
    fetchedAt: ago(60_000 * 3),
    dateRange: range,
    detail: "full",
    metrics: { visitors: 12345, pageviews: 9999, bounceRate: 33.333, avgDuration: 3725, visitorsOnline: null },
    topPages: Array.from({ length: 8 }, (_, i) => ({ name: `/page-${i + 1}`, value: 800 - i * 90 })),
    topSources: [
      { name: "google.com", value: 500, percentage: 50 },
      { name: "<b>bold</b>", value: 200, percentage: 20 },
    ],
    topCountries: [{ name: "Germany", value: 300, percentage: 140 }],
    topBrowsers: [],
    visitorsTimeseries: series,
    ...extra,
  };
}

export const REPORTS = [
  { id: "visitors", label: "Visitors", group: "home", kind: "visitors" },
  { id: "actions", label: "Actions", group: "home", kind: "actions" },
  { id: "pages", label: "Top pages", group: "popular", kind: "ranked" },
  { id: "traffic-sources", label: "Traffic sources", group: "popular", kind: "ranked" },
  { id: "countries", label: "Countries", group: "misc", kind: "ranked" },
];

export function visitorRows(n, offset = 0) {
  return Array.from({ length: n }, (_, i) => ({
    time: 1_700_000_000 - (i + offset) * 60,
    timePretty: `Visit ${i + offset + 1}`,
    timeTotal: 75 + i,
    actions: i % 4,
    totalVisits: 1 + (i % 3),
    landingPage: i === 0 ? "example.com/no-scheme" : `https://example.com/p/${i + offset}`,
    webBrowser: "Firefox",
    operatingSystem: "Linux",
    screenResolution: "1920x1080",
    language: "en",
    geolocation: i % 2 ? "Berlin, Germany" : null,
    organization: null,
    hostname: null,
    referrerUrl: i % 3 === 0 ? null : `https://ref${i % 3}.example/path`,
    referrerDomain: i % 3 === 0 ? null : `ref${i % 3}.example`,
    ipAddress: "192.0.2.1",
    sessionId: `sess-${i}`,
    statsUrl: null,
  }));
}

export function reportPage(reportId, rows, page = 1, hasMore = false) {
  return { reportId, rows, page, hasMore, fetchedAt: ago(30_000) };
}

/** A full table for a normal session. */
export function baseAnswers(extra = {}) {
  return {
    list_sites: { ok: SITES },
    fetch_overview: { ok: OVERVIEW },
    get_settings: { ok: SETTINGS },
    list_credentials: { ok: CREDENTIALS },
    list_providers: { ok: PROVIDERS },
    list_reports: { ok: REPORTS },
    "app.version": { ok: "3.0.1" },
    "opener.open_url": { ok: null },
    ...extra,
  };
}
