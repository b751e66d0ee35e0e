// Wire schemas: the client's own definition of every record a command returns
// or an event carries. Objects drop keys they do not list.
import * as z from "./validator";

export const PROVIDERS = ["clicky", "plausible", "umami", "ga4", "matomo", "fathom", "simple_analytics", "cloudflare"] as const;
export const providerSchema = z.enum(PROVIDERS);
export type Provider = z.infer<typeof providerSchema>;

export const CUSTOM_RANGE_PATTERN = /^custom:\d{4}-\d{2}-\d{2}:\d{4}-\d{2}-\d{2}$/;
export const dateRangeSchema = z.union([
  z.enum(["today", "yesterday", "7d", "30d"]),
  z.string().regex(CUSTOM_RANGE_PATTERN, { message: "expected custom:YYYY-MM-DD:YYYY-MM-DD" }),
]);
export type DateRange = string;

export const snapshotDetailSchema = z.enum(["overview", "full"]);
export const credentialRefSchema = z.string();
export type CredentialRef = string;

export const analyticsSiteSchema = z.object({
  id: z.string(),
  provider: providerSchema,
  providerSiteId: z.string(),
  name: z.string(),
  domain: z.string(),
  credentials: credentialRefSchema,
  isFavorite: z.boolean(),
  lastFetched: z.string().nullable(),
});
export type AnalyticsSite = z.infer<typeof analyticsSiteSchema>;

export const coreMetricsSchema = z.object({
  visitors: z.number(),
  pageviews: z.number(),
  bounceRate: z.number(),
  avgDuration: z.number(),
  visitorsOnline: z.number().nullable(),
});
export type CoreMetrics = z.infer<typeof coreMetricsSchema>;

export const rankedItemSchema = z.object({
  name: z.string(),
  value: z.number(),
  percentage: z.number().optional(),
});
export type RankedItem = z.infer<typeof rankedItemSchema>;

export const timeseriesPointSchema = z.object({
  date: z.string(),
  visitors: z.number(),
  pageviews: z.number(),
});
export type TimeseriesPoint = z.infer<typeof timeseriesPointSchema>;

export const analyticsSnapshotSchema = z.object({
  siteId: z.string(),
  fetchedAt: z.string(),
  dateRange: dateRangeSchema,
  detail: snapshotDetailSchema,
  metrics: coreMetricsSchema,
  topPages: z.array(rankedItemSchema),
  topSources: z.array(rankedItemSchema),
  topCountries: z.array(rankedItemSchema),
  topBrowsers: z.array(rankedItemSchema),
  visitorsTimeseries: z.array(timeseriesPointSchema),
});
export type AnalyticsSnapshot = z.infer<typeof analyticsSnapshotSchema>;

export const providerCapabilitiesSchema = z.object({
  supportsVisitorsOnline: z.boolean(),
  needsSelfHostedUrl: z.boolean(),
});

export const credentialFieldSchema = z.object({
  key: z.string(),
  label: z.string(),
  secret: z.boolean(),
  help: z.string(),
});
export type CredentialField = z.infer<typeof credentialFieldSchema>;

export const credentialModeSchema = z.object({
  id: z.string(),
  label: z.string(),
  description: z.string(),
  fields: z.array(credentialFieldSchema),
  auth: z.enum(["fields", "oauth"]),
  discoversSites: z.boolean(),
});
export type CredentialMode = z.infer<typeof credentialModeSchema>;

export const providerInfoSchema = z.object({
  id: providerSchema,
  displayName: z.string(),
  capabilities: providerCapabilitiesSchema,
  credentialModes: z.array(credentialModeSchema),
});
export type ProviderInfo = z.infer<typeof providerInfoSchema>;

export const discoveredSiteSchema = z.object({
  providerSiteId: z.string(),
  name: z.string(),
  domain: z.string(),
});
export type DiscoveredSite = z.infer<typeof discoveredSiteSchema>;

export const credentialSummarySchema = z.object({
  ref: credentialRefSchema,
  provider: providerSchema,
  label: z.string(),
  createdAt: z.string(),
});
export type CredentialSummary = z.infer<typeof credentialSummarySchema>;

export const credentialTestResultSchema = z.object({
  ok: z.boolean(),
  message: z.string().nullish(),
});
export type CredentialTestResult = z.infer<typeof credentialTestResultSchema>;

export const trendComparisonSchema = z.object({
  changePct: z.number().nullable(),
  changeAbsolute: z.number(),
  baselineVisitors: z.number(),
  basis: z.enum(["sameTimeYesterday", "sevenDayMedian"]),
});
export type TrendComparison = z.infer<typeof trendComparisonSchema>;

export const siteOverviewRowSchema = z.object({
  site: analyticsSiteSchema,
  visitorsOnline: z.number().nullable(),
  visitorsToday: z.number().nullable(),
  visitorsYesterday: z.number().nullable(),
  trend: trendComparisonSchema.nullable(),
  sparkline: z.array(timeseriesPointSchema),
  isStale: z.boolean(),
  lastFetched: z.string().nullable(),
});
export type SiteOverviewRow = z.infer<typeof siteOverviewRowSchema>;

export const siteRefreshedSchema = z.object({
  siteId: z.string(),
  row: siteOverviewRowSchema.nullable(),
});
export type SiteRefreshed = z.infer<typeof siteRefreshedSchema>;

export const appSettingsSchema = z.object({
  theme: z.enum(["system", "light", "dark"]),
  refreshIntervalSecs: z.number(),
  refreshConcurrency: z.number(),
  launchAtLogin: z.boolean(),
  notificationsEnabled: z.boolean(),
  notifyTrafficSpike: z.boolean(),
  notifyTrafficDrop: z.boolean(),
  notifyZeroTraffic: z.boolean(),
  notifyDailySummary: z.boolean(),
  spikeThresholdPct: z.number(),
  dropThresholdPct: z.number(),
  zeroTrafficHours: z.number(),
  dailySummaryHour: z.number(),
  crashReporting: z.boolean(),
  onboardingComplete: z.boolean(),
});
export type AppSettings = z.infer<typeof appSettingsSchema>;
export type SettingsPatch = Partial<AppSettings>;

export const refreshSummarySchema = z.object({
  total: z.number(),
  refreshed: z.number(),
  failed: z.number(),
});
export type RefreshSummary = z.infer<typeof refreshSummarySchema>;

export const reportDefSchema = z.object({
  id: z.string(),
  label: z.string(),
  group: z.enum(["home", "popular", "misc"]),
  kind: z.enum(["ranked", "visitors", "actions"]),
});
export type ReportDef = z.infer<typeof reportDefSchema>;

const nText = z.string().nullable();
const nNum = z.number().nullable();

export const rankedRowSchema = z.object({
  title: z.string(),
  value: z.number(),
  percentage: nNum,
  url: nText,
});
export type RankedRow = z.infer<typeof rankedRowSchema>;

export const visitorRowSchema = z.object({
  time: nNum,
  timePretty: nText,
  timeTotal: nNum,
  actions: nNum,
  totalVisits: nNum,
  landingPage: nText,
  webBrowser: nText,
  operatingSystem: nText,
  screenResolution: nText,
  language: nText,
  geolocation: nText,
  organization: nText,
  hostname: nText,
  referrerUrl: nText,
  referrerDomain: nText,
  ipAddress: nText,
  sessionId: nText,
  statsUrl: nText,
});
export type VisitorRow = z.infer<typeof visitorRowSchema>;

export const actionRowSchema = z.object({
  time: nNum,
  timePretty: nText,
  actionType: nText,
  actionTitle: nText,
  actionUrl: nText,
  referrerUrl: nText,
  ipAddress: nText,
  sessionId: nText,
  statsUrl: nText,
});
export type ActionRow = z.infer<typeof actionRowSchema>;

export const reportRowsSchema = z.discriminatedUnion("kind", [
  z.object({ kind: z.literal("ranked"), rows: z.array(rankedRowSchema) }),
  z.object({ kind: z.literal("visitors"), rows: z.array(visitorRowSchema) }),
  z.object({ kind: z.literal("actions"), rows: z.array(actionRowSchema) }),
]);
export type ReportRows = z.infer<typeof reportRowsSchema>;

export const reportPageSchema = z.object({
  reportId: z.string(),
  rows: reportRowsSchema,
  page: z.number(),
  hasMore: z.boolean(),
  fetchedAt: z.string(),
});
export type ReportPage = z.infer<typeof reportPageSchema>;

export const ERROR_KINDS = [
  "not_found",
  "invalid_input",
  "provider",
  "secrets",
  "database",
  "serialization",
  "internal",
  "transport",
  "validation",
] as const;
export const appErrorSchema = z.object({
  kind: z.enum(ERROR_KINDS),
  message: z.string(),
});
export type ErrorKind = (typeof ERROR_KINDS)[number];
export type AppError = z.infer<typeof appErrorSchema>;
