// The site-detail sections: one table shared by the view-preference store and the page.
export type SectionId = "metrics" | "chart" | "topPages" | "topSources" | "topCountries" | "topBrowsers";

export interface SectionEntry {
  id: SectionId;
  label: string;
  defaultVisible: boolean;
  layout: "full" | "grid";
}

export const SITE_SECTIONS: readonly SectionEntry[] = [
  { id: "metrics", label: "Metrics", defaultVisible: true, layout: "full" },
  { id: "chart", label: "Chart", defaultVisible: true, layout: "full" },
  { id: "topPages", label: "Top pages", defaultVisible: true, layout: "grid" },
  { id: "topSources", label: "Top sources", defaultVisible: true, layout: "grid" },
  { id: "topCountries", label: "Top countries", defaultVisible: false, layout: "grid" },
  { id: "topBrowsers", label: "Top browsers", defaultVisible: false, layout: "grid" },
];

export const DEFAULT_SECTION_VISIBILITY: Record<string, boolean> = Object.fromEntries(
  SITE_SECTIONS.map((s) => [s.id, s.defaultVisible]),
);

export function sectionsOfLayout(layout: "full" | "grid"): SectionEntry[] {
  return SITE_SECTIONS.filter((s) => s.layout === layout);
}

export function effectiveVisibility(stored: Record<string, boolean> | undefined): Record<string, boolean> {
  return { ...DEFAULT_SECTION_VISIBILITY, ...(stored ?? {}) };
}
