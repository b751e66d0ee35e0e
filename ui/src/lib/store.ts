// View preferences that outlive a page and a restart.
import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";
import { effectiveVisibility } from "./sections";

export type OverviewSort = "name" | "online" | "today" | "favorites";
export type OverviewDensity = "cards" | "rows";

export interface UiState {
  sidebarCollapsed: boolean;
  searchQuery: string;
  overviewSort: OverviewSort;
  overviewDensity: OverviewDensity;
  favoriteReports: string[];
  siteSectionVisibility: Record<string, Record<string, boolean>>;
  toggleSidebar: () => void;
  setSearchQuery: (text: string) => void;
  setOverviewSort: (sort: OverviewSort) => void;
  setOverviewDensity: (density: OverviewDensity) => void;
  toggleFavoriteReport: (reportId: string) => void;
  toggleSiteSection: (siteId: string, sectionId: string) => void;
}

export const UI_STORE_KEY = "glimmerdash-ui-state";

export function createUiStore() {
  return create<UiState>()(
    persist(
      (set) => ({
        sidebarCollapsed: false,
        searchQuery: "",
        overviewSort: "today",
        overviewDensity: "cards",
        favoriteReports: [],
        siteSectionVisibility: {},
        toggleSidebar: () => set((s) => ({ sidebarCollapsed: !s.sidebarCollapsed })),
        setSearchQuery: (text) => set({ searchQuery: text }),
        setOverviewSort: (sort) => set({ overviewSort: sort }),
        setOverviewDensity: (density) => set({ overviewDensity: density }),
        toggleFavoriteReport: (reportId) =>
          set((s) => ({
            favoriteReports: s.favoriteReports.includes(reportId)
              ? s.favoriteReports.filter((id) => id !== reportId)
              : [...s.favoriteReports, reportId],
          })),
        toggleSiteSection: (siteId, sectionId) =>
          set((s) => {
            const merged = effectiveVisibility(s.siteSectionVisibility[siteId]);
            merged[sectionId] = !merged[sectionId];
            return { siteSectionVisibility: { ...s.siteSectionVisibility, [siteId]: merged } };
          }),
      }),
      {
        name: UI_STORE_KEY,
        version: 0,
        storage: createJSONStorage(() => window.localStorage),
      },
    ),
  );
}

export const useUiStore = createUiStore();
