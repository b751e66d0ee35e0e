import type { ActionRow, RankedRow, ReportRows, VisitorRow } from "../../ipc/schemas";
import { displayValue, EMPTY_PLACEHOLDER, formatDuration, formatNumber } from "../../lib/format";
import type { DataTableColumn } from "./DataTable";
import { LinkCell } from "./LinkCell";
import { reportPercent } from "./table-logic";

function Truncated({ text, width }: { text: string; width: string }) {
  return (
    <span className="block truncate" style={{ maxWidth: width }} title={text}>
      {text}
    </span>
  );
}

export const rankedColumns: DataTableColumn<RankedRow>[] = [
  { key: "title", header: "Title", sortValue: (r) => r.title, filterText: (r) => r.title, render: (r) => <Truncated text={r.title} width="32rem" /> },
  { key: "value", header: "Value", numeric: true, sortValue: (r) => r.value, render: (r) => formatNumber(r.value) },
  { key: "percentage", header: "Percent", numeric: true, sortValue: (r) => r.percentage, render: (r) => reportPercent(r.percentage) },
];

export const urlColumn: DataTableColumn<RankedRow> = {
  key: "url",
  header: "URL",
  sortValue: (r) => r.url,
  filterText: (r) => r.url,
  render: (r) => <LinkCell url={r.url} />,
};

export function rankedColumnsFor(rows: RankedRow[]): DataTableColumn<RankedRow>[] {
  return rows.some((r) => r.url !== null && r.url.trim() !== "") ? [...rankedColumns, urlColumn] : rankedColumns;
}

const time = <R extends { time: number | null; timePretty: string | null }>(): DataTableColumn<R> => ({
  key: "time",
  header: "Time",
  sortValue: (r) => r.time,
  filterText: (r) => r.timePretty,
  render: (r) => <span className="whitespace-nowrap">{displayValue(r.timePretty)}</span>,
});

const text = <R,>(key: keyof R & string, header: string): DataTableColumn<R> => ({
  key,
  header,
  sortValue: (r) => r[key] as string | null,
  filterText: (r) => r[key] as string | null,
  render: (r) => displayValue(r[key]),
});

export const visitorColumns: DataTableColumn<VisitorRow>[] = [
  time<VisitorRow>(),
  {
    key: "timeTotal",
    header: "Time spent",
    numeric: true,
    sortValue: (r) => r.timeTotal,
    render: (r) => (r.timeTotal === null ? EMPTY_PLACEHOLDER : formatDuration(r.timeTotal)),
  },
  { key: "actions", header: "Actions", numeric: true, sortValue: (r) => r.actions, render: (r) => displayValue(r.actions) },
  { key: "totalVisits", header: "Total visits", numeric: true, sortValue: (r) => r.totalVisits, render: (r) => displayValue(r.totalVisits) },
  {
    key: "landingPage",
    header: "Landing page",
    sortValue: (r) => r.landingPage,
    filterText: (r) => r.landingPage,
    render: (r) => <LinkCell url={r.landingPage} />,
  },
  text<VisitorRow>("webBrowser", "Web browser"),
  text<VisitorRow>("operatingSystem", "Operating system"),
  text<VisitorRow>("language", "Language"),
  text<VisitorRow>("geolocation", "Geolocation"),
  {
    key: "referrerUrl",
    header: "Referrer",
    sortValue: (r) => r.referrerDomain ?? r.referrerUrl,
    filterText: (r) => r.referrerUrl,
    render: (r) => <LinkCell url={r.referrerUrl} label={r.referrerDomain} />,
  },
];

export const actionColumns: DataTableColumn<ActionRow>[] = [
  time<ActionRow>(),
  text<ActionRow>("actionType", "Type"),
  {
    key: "actionTitle",
    header: "Title",
    sortValue: (r) => r.actionTitle,
    filterText: (r) => r.actionTitle,
    render: (r) => <Truncated text={displayValue(r.actionTitle)} width="24rem" />,
  },
  {
    key: "actionUrl",
    header: "URL",
    sortValue: (r) => r.actionUrl,
    filterText: (r) => r.actionUrl,
    render: (r) => <LinkCell url={r.actionUrl} />,
  },
  {
    key: "referrerUrl",
    header: "Referrer",
    sortValue: (r) => r.referrerUrl,
    filterText: (r) => r.referrerUrl,
    render: (r) => <LinkCell url={r.referrerUrl} />,
  },
];

export type AnyRows = ReportRows["rows"];
