import { useMemo, useState, type ReactNode } from "react";
import { ArrowDown, ArrowUp, ChevronsUpDown } from "../../shell/components/icons";
import { formatNumber } from "../../lib/format";
import { Input } from "../../shell/components/ui";
import { cn } from "../../shell/components/cn";
import { visibleRows, type SortValue } from "./table-logic";

export interface DataTableColumn<Row> {
  key: string;
  header: string;
  numeric?: boolean;
  sortValue: (row: Row) => SortValue;
  filterText?: (row: Row) => string | null | undefined;
  render: (row: Row) => ReactNode;
}

export function DataTable<Row>({
  columns,
  rows,
  defaultSortKey,
  defaultDescending = true,
  emptyLabel,
  filterPlaceholder = "Filter rows…",
  filterScopeNote,
}: {
  columns: DataTableColumn<Row>[];
  rows: Row[];
  defaultSortKey?: string;
  defaultDescending?: boolean;
  emptyLabel: string;
  filterPlaceholder?: string;
  filterScopeNote?: string;
}) {
  const [sort, setSort] = useState<{ key: string; descending: boolean } | null>(
    defaultSortKey ? { key: defaultSortKey, descending: defaultDescending } : null,
  );
  const [filter, setFilter] = useState("");
  const shown = useMemo(() => visibleRows(rows, columns, filter, sort), [rows, columns, filter, sort]);
  const filterable = columns.some((c) => c.filterText);

  const clickHeader = (key: string) =>
    setSort((s) => (s && s.key === key ? { key, descending: !s.descending } : { key, descending: true }));

  return (
    <div className="flex flex-col gap-2">
      {filterable && (
        <div className="flex items-center gap-2">
          <Input
            className="max-w-80"
            placeholder={filterPlaceholder}
            aria-label={filterPlaceholder}
            value={filter}
            onChange={(e) => setFilter(e.target.value)}
          />
          {filterScopeNote && <span className="text-2xs text-muted-foreground">{filterScopeNote}</span>}
          <span className="ml-auto text-xs text-muted-foreground tabular-nums" data-testid="row-count">
            {shown.length === rows.length
              ? `${formatNumber(rows.length)} rows`
              : `${formatNumber(shown.length)} of ${formatNumber(rows.length)} rows`}
          </span>
        </div>
      )}
      {/* The box is never taller than the window, so its sideways scrollbar can be seen without
          scrolling to the last row; the header row stays at its top meanwhile. */}
      <div className="max-h-[max(16rem,calc(100vh-17rem))] overflow-auto rounded-lg border border-border" data-testid="table-box">
        <table className="w-full text-sm">
          <thead>
            <tr>
              {columns.map((c) => {
                const active = sort?.key === c.key;
                return (
                  <th
                    key={c.key}
                    scope="col"
                    aria-sort={active ? (sort!.descending ? "descending" : "ascending") : undefined}
                    className={cn(
                      "sticky top-0 z-10 bg-background px-3 py-2 text-xs font-medium whitespace-nowrap shadow-[inset_0_-1px_0_var(--border)]",
                      c.numeric ? "text-right" : "text-left",
                    )}
                  >
                    <button
                      type="button"
                      onClick={() => clickHeader(c.key)}
                      className={cn(
                        "group inline-flex cursor-pointer items-center gap-1",
                        active ? "text-foreground" : "text-muted-foreground",
                      )}
                    >
                      {c.header}
                      {active ? (
                        sort!.descending ? (
                          <ArrowDown className="size-3" aria-hidden="true" />
                        ) : (
                          <ArrowUp className="size-3" aria-hidden="true" />
                        )
                      ) : (
                        <ChevronsUpDown className="size-3 opacity-0 group-hover:opacity-50 group-focus-visible:opacity-50" aria-hidden="true" />
                      )}
                    </button>
                  </th>
                );
              })}
            </tr>
          </thead>
          <tbody>
            {shown.length === 0 ? (
              <tr>
                <td colSpan={columns.length} className="px-3 py-6 text-center text-muted-foreground">
                  {rows.length === 0 ? emptyLabel : "No rows match this filter."}
                </td>
              </tr>
            ) : (
              shown.map((r, i) => (
                <tr key={i} className="border-b border-border last:border-0">
                  {columns.map((c) => (
                    <td
                      key={c.key}
                      className={cn("px-3 py-1.5 align-top whitespace-nowrap", c.numeric && "text-right tabular-nums")}
                    >
                      {c.render(r)}
                    </td>
                  ))}
                </tr>
              ))
            )}
          </tbody>
        </table>
      </div>
    </div>
  );
}
