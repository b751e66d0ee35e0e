// The command client: one function per native command the front end uses.
import * as z from "./validator";
import { invokeRaw, listen, type Unlisten } from "./bridge";
import {
  analyticsSiteSchema,
  analyticsSnapshotSchema,
  appErrorSchema,
  appSettingsSchema,
  credentialRefSchema,
  credentialSummarySchema,
  credentialTestResultSchema,
  CUSTOM_RANGE_PATTERN,
  discoveredSiteSchema,
  providerInfoSchema,
  refreshSummarySchema,
  reportDefSchema,
  reportPageSchema,
  siteOverviewRowSchema,
  siteRefreshedSchema,
  type AppError,
  type ErrorKind,
  type Provider,
  type SettingsPatch,
  type SiteRefreshed,
} from "./schemas";

export const FALLBACK_ERROR_MESSAGE = "Something went wrong. Try again.";

export function toAppError(fallbackKind: ErrorKind, cause: unknown): AppError {
  if (cause instanceof z.ValidationError) {
    return { kind: "validation", message: "Malformed response from backend: " + z.prettifyError(cause) };
  }
  const asAppError = appErrorSchema.safeParse(cause);
  if (asAppError.success) return asAppError.data;
  if (typeof cause === "string") return { kind: fallbackKind, message: cause };
  if (cause instanceof Error) return { kind: fallbackKind, message: cause.message };
  return { kind: fallbackKind, message: FALLBACK_ERROR_MESSAGE };
}

type Args = Record<string, unknown>;

export async function invokeCommand<S extends z.Schema<unknown>>(command: string, schema: S, args?: Args): Promise<z.infer<S>> {
  let reply: unknown;
  try {
    reply = await invokeRaw(command, args ?? {});
  } catch (e) {
    throw toAppError("internal", e);
  }
  const parsed = schema.safeParse(reply);
  if (!parsed.success) throw toAppError("validation", parsed.error);
  return parsed.data as z.infer<S>;
}

export async function invokeCommandVoid(command: string, args?: Args): Promise<void> {
  try {
    await invokeRaw(command, args ?? {});
  } catch (e) {
    throw toAppError("internal", e);
  }
}

export interface NewSiteInput {
  provider: Provider;
  providerSiteId: string;
  name: string;
  domain: string;
  credentials: string;
  isFavorite?: boolean;
}

export interface ReportArgs {
  siteId: string;
  reportId: string;
  range: string;
  page: number;
}

export const listSites = () => invokeCommand("list_sites", z.array(analyticsSiteSchema));
export const addSite = (input: NewSiteInput) => invokeCommand("add_site", analyticsSiteSchema, { input });
export const deleteSite = (id: string) => invokeCommandVoid("delete_site", { id });
export const setSiteFavorite = (id: string, favorite: boolean) =>
  invokeCommand("set_site_favorite", analyticsSiteSchema, { id, favorite });
export const listProviders = () => invokeCommand("list_providers", z.array(providerInfoSchema));
export const discoverProviderSites = (provider: Provider, credentialRef: string) =>
  invokeCommand("discover_provider_sites", z.array(discoveredSiteSchema), { provider, credentialRef });
export const storeCredential = (provider: Provider, secrets: Record<string, string>, label?: string) =>
  invokeCommand("store_credential", credentialRefSchema, { provider, secrets, label });
export const deleteCredential = (credentialRef: string) => invokeCommandVoid("delete_credential", { credentialRef });
export const listCredentials = () => invokeCommand("list_credentials", z.array(credentialSummarySchema));
export const testCredential = (provider: Provider, credentialRef: string) =>
  invokeCommand("test_credential", credentialTestResultSchema, { provider, credentialRef });
export const beginOauth = (provider: Provider, label?: string) =>
  invokeCommand("begin_oauth", credentialRefSchema, { provider, label });
export const cancelOauth = () => invokeCommandVoid("cancel_oauth");
export const fetchSnapshot = (siteId: string, range: string) =>
  invokeCommand("fetch_snapshot", analyticsSnapshotSchema, { siteId, range });
export const fetchOverview = () => invokeCommand("fetch_overview", z.array(siteOverviewRowSchema));
export const refreshAllSites = () => invokeCommand("refresh_all_sites", refreshSummarySchema);
export const getSettings = () => invokeCommand("get_settings", appSettingsSchema);
export const updateSettings = (patch: SettingsPatch) => invokeCommand("update_settings", appSettingsSchema, { patch });
export const clearAllData = () => invokeCommandVoid("clear_all_data");
export const sendTestNotification = () => invokeCommandVoid("send_test_notification");
export const openInProvider = (siteId: string) => invokeCommandVoid("open_in_provider", { siteId });
export const listReports = () => invokeCommand("list_reports", z.array(reportDefSchema));
export const fetchReport = (args: ReportArgs) => invokeCommand("fetch_report", reportPageSchema, { ...args });
export const exportReportCsv = (args: { siteId: string; reportId: string; range: string }) =>
  invokeCommand("export_report_csv", z.string(), { ...args });

// Custom range texts.
export const isCustomRange = (text: string): boolean => CUSTOM_RANGE_PATTERN.test(text);
export const customRange = (start: string, end: string): string => `custom:${start}:${end}`;
export function parseCustomRange(text: string): { start: string; end: string } | null {
  if (!isCustomRange(text)) return null;
  const first = text.indexOf(":");
  const second = text.indexOf(":", first + 1);
  return { start: text.slice(first + 1, second), end: text.slice(second + 1) };
}

// Events.
export function onSiteRefreshed(handler: (payload: SiteRefreshed) => void): Promise<Unlisten> {
  return listen("site-refreshed", (payload) => {
    const parsed = siteRefreshedSchema.safeParse(payload);
    if (!parsed.success) {
      console.error("ignoring a malformed site-refreshed event", parsed.error);
      return;
    }
    handler(parsed.data);
  });
}

export function onTrayOpenSite(handler: (siteId: unknown) => void): Promise<Unlisten> {
  return listen("tray-open-site", handler);
}
