// Sorting and filtering of report rows.
export type SortValue = number | string | null | undefined;

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });

export function compareSortValues(a: SortValue, b: SortValue, descending: boolean): number {
  const aNone = a === null || a === undefined;
  const bNone = b === null || b === undefined;
  if (aNone && bNone) return 0;
  if (aNone) return 1;
  if (bNone) return -1;
  const result = typeof a === "number" && typeof b === "number" ? a - b : collator.compare(String(a), String(b));
  return descending ? -result : result;
}

export interface ColumnLike<Row> {
  key: string;
  sortValue: (row: Row) => SortValue;
  filterText?: (row: Row) => string | null | undefined;
}

export function visibleRows<Row>(
  rows: Row[],
  columns: ColumnLike<Row>[],
  filter: string,
  sort: { key: string; descending: boolean } | null,
): Row[] {
  const needle = filter.trim().toLocaleLowerCase();
  const filtering = columns.filter((c) => c.filterText);
  let out = needle
    ? rows.filter((r) =>
        filtering.some((c) => {
          const t = c.filterText!(r);
          return typeof t === "string" && t.toLocaleLowerCase().includes(needle);
        }),
      )
    : rows.slice();
  const col = sort ? columns.find((c) => c.key === sort.key) : undefined;
  if (sort && col) {
    out = out
      .map((r, i) => ({ r, i, v: col.sortValue(r) }))
      .sort((x, y) => compareSortValues(x.v, y.v, sort.descending) || x.i - y.i)
      .map((x) => x.r);
  }
  return out;
}

/** Percent cell: one decimal, a full stop as the mark, in every locale. */
export function reportPercent(value: number | null | undefined): string {
  if (value === null || value === undefined || !Number.isFinite(value)) return "—";
  return value.toFixed(1) + "%";
}
