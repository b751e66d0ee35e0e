// The query cache and the hooks through which every view reads and writes native data.
import { useCallback, useEffect, useMemo, useState } from "react";
import { useNavigate } from "../shell/router";
import {
  keepPreviousData,
  MutationObserver,
  notifyManager,
  QueryClient,
  useMutation,
  useQuery,
  useQueryClient,
  type QueryClient as QueryClientType,
} from "@tanstack/react-query";
import * as client from "./client";
import type { Unlisten } from "./bridge";
import type { AppError, Provider, SettingsPatch, SiteOverviewRow, SiteRefreshed } from "./schemas";

declare module "@tanstack/react-query" {
  interface Register {
    defaultError: AppError;
  }
}

export const backoffDelay = (attempt: number): number => Math.min(1000 * 2 ** attempt, 30_000);

// Views hear of cache changes in the same task, not a timer later: a live patch then lands
// before the next frame instead of waiting behind it.
notifyManager.setScheduler(queueMicrotask);

export function createQueryCache(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: {
        staleTime: 30_000,
        retry: 3,
        retryDelay: backoffDelay,
        refetchOnWindowFocus: false,
        // Commands are local: whether the web view thinks it is online does not matter.
        networkMode: "always",
      },
      mutations: {
        retry: 1,
        retryDelay: backoffDelay,
        networkMode: "always",
      },
    },
  });
}

export const keys = {
  sites: ["sites"] as const,
  overview: ["overview"] as const,
  settings: ["settings"] as const,
  providers: ["providers"] as const,
  credentials: ["credentials"] as const,
  discoveredSites: (provider: string, credentialRef: string) => ["discoveredSites", provider, credentialRef] as const,
  snapshot: (siteId: string, range: string) => ["snapshot", siteId, range] as const,
  reportCatalog: ["reports", "catalog"] as const,
  reportPage: (siteId: string, reportId: string, range: string, page: number) =>
    ["reports", "page", siteId, reportId, range, page] as const,
};

// The queries the first screen reads, shared by their hooks and the start-up prefetch so
// both meet in one cache entry and one command.
const sitesQuery = { queryKey: keys.sites, queryFn: client.listSites };
const overviewQuery = { queryKey: keys.overview, queryFn: client.fetchOverview };
const settingsQuery = { queryKey: keys.settings, queryFn: client.getSettings, staleTime: Infinity };

export const useSites = () => useQuery(sitesQuery);

export const useOverview = () => useQuery({
  ...overviewQuery,
  refetchInterval: 30_000,
  refetchIntervalInBackground: true,
});

/**
 * Sends the first screen's commands before React renders, so their answers are under way while
 * the tree is built rather than only after its first commit. `route` is the hash route the page
 * opens on; the onboarding view reads no overview.
 */
export function prefetchStartup(qc: QueryClientType, route: string): void {
  void qc.prefetchQuery(settingsQuery);
  void qc.prefetchQuery(sitesQuery);
  if (!route.startsWith("/onboarding")) void qc.prefetchQuery(overviewQuery);
}

function invalidateSites(qc: QueryClientType): void {
  void qc.invalidateQueries({ queryKey: keys.sites });
  void qc.invalidateQueries({ queryKey: keys.overview });
}

export function useInvalidateSites() {
  const qc = useQueryClient();
  return useCallback(() => invalidateSites(qc), [qc]);
}

export function useRefreshAllSites() {
  const qc = useQueryClient();
  return useMutation({
    mutationFn: client.refreshAllSites,
    onSettled: () => qc.invalidateQueries({ queryKey: keys.overview }),
  });
}

/** Applies one "site-refreshed" payload to the cached overview. Exported for tests. */
export function applySiteRefreshed(qc: QueryClientType, payload: SiteRefreshed): void {
  const row = payload.row;
  const list = qc.getQueryData<SiteOverviewRow[]>(keys.overview);
  let placed = false;
  if (Array.isArray(list) && row) {
    const at = list.findIndex((r) => r.site.id === row.site.id);
    if (at >= 0) {
      const next = list.slice();
      next[at] = row;
      qc.setQueryData(keys.overview, next);
      placed = true;
    }
  }
  if (!placed) void qc.invalidateQueries({ queryKey: keys.overview });
}

/** Runs a subscription for the life of a view; a late confirmation unsubscribes at once. */
export function useSubscription(subscribe: () => Promise<Unlisten>, deps: unknown[]): void {
  useEffect(() => {
    let gone = false;
    let unlisten: Unlisten | undefined;
    subscribe().then(
      (u) => {
        if (gone) u();
        else unlisten = u;
      },
      (e) => console.error("could not subscribe to a native event", e),
    );
    return () => {
      gone = true;
      unlisten?.();
    };
  }, deps);
}

export function useSiteRefreshedPatch(): void {
  const qc = useQueryClient();
  useSubscription(() => client.onSiteRefreshed((p) => applySiteRefreshed(qc, p)), [qc]);
}

export function useLiveOverview() {
  useSiteRefreshedPatch();
  return useRefreshAllSites();
}

// The options keep their identity across renders: an overview draws two of these per card and one
// per sidebar row, and new options on every render make each observer re-apply them.
function useSiteMutation<V>(fn: (v: V) => Promise<unknown>) {
  const invalidate = useInvalidateSites();
  const options = useMemo(() => ({ mutationFn: fn, onSuccess: () => invalidate() }), [fn, invalidate]);
  return useMutation<unknown, AppError, V>(options);
}

export interface SiteAction<V> {
  mutate: (v: V) => void;
  isPending: boolean;
  isError: boolean;
  error: AppError | null;
}

const NOT_STARTED = { isPending: false, isError: false, error: null };

/**
 * A site mutation for a view drawn once per site (cards, sidebar rows): the mutation's observer is
 * made on the first `mutate`, so a page of many sites does not build and subscribe one per row
 * before anyone acts, and until then the hook holds no more than its state. Retries, invalidation
 * and state are those of an ordinary mutation.
 */
function useSiteAction<V>(fn: (v: V) => Promise<unknown>): SiteAction<V> {
  const qc = useQueryClient();
  const [observer, setObserver] = useState<MutationObserver<unknown, AppError, V> | null>(null);
  const [state, setState] = useState<Omit<SiteAction<V>, "mutate">>(NOT_STARTED);
  useEffect(() => {
    if (!observer) return;
    const read = () => setState(observer.getCurrentResult());
    // A mutation started before this subscription has already moved on.
    read();
    return observer.subscribe(notifyManager.batchCalls(read));
  }, [observer]);
  const mutate = useCallback(
    (v: V) => {
      let o = observer;
      if (!o) {
        o = new MutationObserver<unknown, AppError, V>(qc, { mutationFn: fn, onSuccess: () => invalidateSites(qc) });
        setObserver(o);
      }
      o.mutate(v).catch(() => undefined);
    },
    [observer, qc, fn],
  );
  return { mutate, isPending: state.isPending, isError: state.isError, error: state.error };
}

const deleteSite = (id: string) => client.deleteSite(id);
const setSiteFavorite = (v: { id: string; isFavorite: boolean }) => client.setSiteFavorite(v.id, v.isFavorite);

export const useAddSite = () => useSiteMutation(client.addSite);
export const useDeleteSite = () => useSiteAction(deleteSite);
export const useSetSiteFavorite = () => useSiteAction(setSiteFavorite);

export const useSettings = () => useQuery(settingsQuery);

export function useUpdateSettings() {
  const qc = useQueryClient();
  return useMutation({
    mutationFn: (patch: SettingsPatch) => client.updateSettings(patch),
    onSuccess: (settings) => qc.setQueryData(keys.settings, settings),
  });
}

export function useClearAllData() {
  const qc = useQueryClient();
  return useMutation({
    mutationFn: client.clearAllData,
    onSuccess: () => qc.invalidateQueries(),
  });
}

export const useSendTestNotification = () => useMutation({ mutationFn: client.sendTestNotification });

export const useProviders = () => useQuery({ queryKey: keys.providers, queryFn: client.listProviders, staleTime: Infinity });

export const useCredentials = () => useQuery({ queryKey: keys.credentials, queryFn: client.listCredentials });

function useCredentialMutation<V, R>(fn: (v: V) => Promise<R>, retry?: number) {
  const qc = useQueryClient();
  return useMutation<R, AppError, V>({
    mutationFn: fn,
    onSuccess: () => qc.invalidateQueries({ queryKey: keys.credentials }),
    ...(retry === undefined ? {} : { retry }),
  });
}

export const useStoreCredential = () =>
  useCredentialMutation((v: { provider: Provider; secrets: Record<string, string>; label?: string }) =>
    client.storeCredential(v.provider, v.secrets, v.label),
  );
export const useDeleteCredential = () => useCredentialMutation((ref: string) => client.deleteCredential(ref));
// Never retried: a second attempt would open another browser sign-in after the user cancelled.
export const useBeginOauth = () =>
  useCredentialMutation((v: { provider: Provider; label?: string }) => client.beginOauth(v.provider, v.label), 0);
export const useCancelOauth = () => useMutation<void, AppError, void>({ mutationFn: client.cancelOauth });
export const useTestCredential = () =>
  useMutation({ mutationFn: (v: { provider: Provider; credentialRef: string }) => client.testCredential(v.provider, v.credentialRef) });

export const useDiscoveredSites = (provider: Provider | undefined, credentialRef: string | undefined) =>
  useQuery({
    queryKey: keys.discoveredSites(provider ?? "", credentialRef ?? ""),
    queryFn: () => client.discoverProviderSites(provider as Provider, credentialRef as string),
    enabled: !!provider && !!credentialRef,
  });

export const useSnapshot = (siteId: string, range: string) =>
  useQuery({
    queryKey: keys.snapshot(siteId, range),
    queryFn: () => client.fetchSnapshot(siteId, range),
    enabled: siteId !== "",
  });

export const useReportCatalog = () =>
  useQuery({ queryKey: keys.reportCatalog, queryFn: client.listReports, staleTime: Infinity });

export const useReportPage = (siteId: string | undefined, reportId: string | undefined, range: string, page: number) =>
  useQuery({
    queryKey: keys.reportPage(siteId ?? "", reportId ?? "", range, page),
    queryFn: () => client.fetchReport({ siteId: siteId as string, reportId: reportId as string, range, page }),
    enabled: !!siteId && !!reportId,
    retry: 1,
    placeholderData: keepPreviousData,
  });

export const useExportReportCsv = () =>
  useMutation({ mutationFn: (v: { siteId: string; reportId: string; range: string }) => client.exportReportCsv(v) });

export function useTrayOpenSite(): void {
  const navigate = useNavigate();
  useSubscription(
    () =>
      client.onTrayOpenSite((siteId) => {
        // Anything but a non-empty site id is not ours to follow.
        if (typeof siteId !== "string" || siteId === "") return;
        void navigate(`/site/${encodeURIComponent(siteId)}`);
      }),
    [navigate],
  );
}
