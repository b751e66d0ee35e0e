// The hash router: the path lives in the URL's fragment ("#/site/a?x=1"), so the window always
// loads the index page and the path survives a reload. Navigation pushes or replaces a history
// entry; Back and Forward arrive as popstate.
import { createContext, useContext, useEffect, useMemo, useSyncExternalStore, type ComponentProps, type MouseEvent, type ReactNode } from "react";

export interface Location {
  pathname: string;
  search: string;
  hash: string;
}

export interface NavigateOptions {
  replace?: boolean;
}

function parsePath(path: string): Location {
  let rest = path;
  let hash = "";
  let search = "";
  const h = rest.indexOf("#");
  if (h >= 0) {
    hash = rest.slice(h);
    rest = rest.slice(0, h);
  }
  const q = rest.indexOf("?");
  if (q >= 0) {
    search = rest.slice(q);
    rest = rest.slice(0, q);
  }
  let pathname = rest || "/";
  if (!pathname.startsWith("/")) pathname = "/" + pathname;
  return { pathname, search, hash };
}

const createPath = (l: Location): string => l.pathname + l.search + l.hash;

let seen: string | null = null;
let current: Location = { pathname: "/", search: "", hash: "" };
const listeners = new Set<() => void>();

function snapshot(): Location {
  const fragment = window.location.hash.slice(1);
  if (fragment !== seen) {
    seen = fragment;
    current = parsePath(fragment);
  }
  return current;
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  if (listeners.size === 1) {
    window.addEventListener("popstate", changed);
    window.addEventListener("hashchange", changed);
  }
  return () => {
    listeners.delete(listener);
    if (listeners.size === 0) {
      window.removeEventListener("popstate", changed);
      window.removeEventListener("hashchange", changed);
    }
  };
}

function changed(): void {
  for (const l of [...listeners]) l();
}

/** A path beginning "?" keeps the current path and replaces the query. */
function resolve(to: string): Location {
  return to.startsWith("?") ? { ...parsePath(to), pathname: snapshot().pathname } : parsePath(to);
}

/** Stable for the page's life, like the router's own. */
export function navigate(to: string, options: NavigateOptions = {}): void {
  const url = "#" + createPath(resolve(to));
  if (options.replace) window.history.replaceState(null, "", url);
  else window.history.pushState(null, "", url);
  changed();
}

export function useLocation(): Location {
  return useSyncExternalStore(subscribe, snapshot);
}

export const useNavigate = (): typeof navigate => navigate;

// Matching follows the usual router rules: case-insensitive, trailing slashes allowed, each
// segment percent-decoded (a decoded "/" stays inside its parameter).
export interface Route {
  path: string;
  element: ReactNode;
  /** Drawn inside the layout given to `Routes`. */
  framed: boolean;
}

interface Compiled extends Route {
  pattern: RegExp;
  names: string[];
}

function compile(route: Route): Compiled {
  const names: string[] = [];
  const source = route.path
    .replace(/^\/*/, "/")
    .replace(/\/+$/, "")
    .split("/")
    .slice(1)
    .map((segment) => {
      if (segment.startsWith(":")) {
        names.push(segment.slice(1));
        return "\\/([^\\/]+)";
      }
      return "\\/" + segment.replace(/[\\.*+^${}|()[\]]/g, "\\$&");
    })
    .join("");
  return { ...route, names, pattern: new RegExp(`^${source || ""}\\/*$`, "i") };
}

function decodePath(pathname: string): string {
  try {
    return pathname
      .split("/")
      .map((v) => decodeURIComponent(v).replace(/\//g, "%2F"))
      .join("/");
  } catch {
    return pathname;
  }
}

type Params = Record<string, string | undefined>;
const RouteContext = createContext<{ params: Params; outlet: ReactNode }>({ params: {}, outlet: null });

export const useParams = (): Params => useContext(RouteContext).params;

/** Where a framed route's page is drawn inside its layout. */
export function Outlet() {
  return <>{useContext(RouteContext).outlet}</>;
}

/** Renders the first route that matches; with none, goes to "/" in place of the unknown entry. */
export function Routes({ routes, layout }: { routes: readonly Route[]; layout: ReactNode }) {
  const compiled = useMemo(() => routes.map(compile), [routes]);
  const { pathname } = useLocation();
  const decoded = decodePath(pathname);
  for (const route of compiled) {
    const m = route.pattern.exec(decoded);
    if (!m) continue;
    const params: Params = {};
    route.names.forEach((name, i) => (params[name] = (m[i + 1] ?? "").replace(/%2F/g, "/")));
    const value = { params, outlet: route.element };
    return <RouteContext.Provider value={value}>{route.framed ? layout : route.element}</RouteContext.Provider>;
  }
  return <Navigate to="/" replace />;
}

export function Navigate({ to, replace }: { to: string; replace?: boolean }) {
  useEffect(() => navigate(to, { replace }), [to, replace]);
  return null;
}

export function useSearchParams(): [URLSearchParams, (next: Record<string, string>, options?: NavigateOptions) => void] {
  const { search } = useLocation();
  const params = useMemo(() => new URLSearchParams(search), [search]);
  return [params, (next, options) => navigate("?" + new URLSearchParams(next).toString(), options)];
}

const modified = (e: MouseEvent) => e.metaKey || e.altKey || e.ctrlKey || e.shiftKey;

/** An anchor to a route; a plain left click navigates in place (to the current entry: replaces it). */
export function Link({ to, replace, onClick, target, ...props }: Omit<ComponentProps<"a">, "href"> & { to: string; replace?: boolean }) {
  return (
    <a
      {...props}
      target={target}
      href={"#" + createPath(resolve(to))}
      onClick={(e) => {
        onClick?.(e);
        if (e.defaultPrevented || e.button !== 0 || (target && target !== "_self") || modified(e)) return;
        e.preventDefault();
        const path = createPath(resolve(to));
        navigate(path, { replace: replace ?? createPath(snapshot()) === path });
      }}
    />
  );
}
