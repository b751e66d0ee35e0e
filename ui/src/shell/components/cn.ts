import { clsx, type ClassValue } from "clsx";

// A later utility replaces an earlier one of the same kind under the same variants, so a page
// can shrink a button or change a card's gaps. Only the kinds this front end writes are known;
// any other class is kept as it is.

const SIZES = /^(\d*xs|sm|base|md|lg|\d*xl)$/;
const ALIGN = /^(left|center|right|justify|start|end)$/;
const WEIGHTS = /^(thin|extralight|light|normal|medium|semibold|bold|extrabold|black)$/;
const BORDER_STYLES = /^(solid|dashed|dotted|double|hidden|none)$/;
const DISPLAY =
  /^(block|inline-block|inline|flex|inline-flex|table|inline-table|table-caption|table-cell|table-column|table-column-group|table-footer-group|table-header-group|table-row-group|table-row|flow-root|grid|inline-grid|contents|list-item|hidden)$/;
const POSITION = /^(static|fixed|absolute|relative|sticky)$/;
const LENGTH = /^(\d+(\.\d+)?|px|\[\d[^\]]*(px|rem|em|%)?\]|\[length:.*\])$/;

// Kinds that a later class of the first kind also clears.
const CLEARS: Record<string, string[]> = {
  p: ["px", "py", "ps", "pe", "pt", "pr", "pb", "pl"],
  px: ["pr", "pl"],
  py: ["pt", "pb"],
  m: ["mx", "my", "ms", "me", "mt", "mr", "mb", "ml"],
  mx: ["mr", "ml"],
  my: ["mt", "mb"],
  size: ["w", "h"],
  inset: ["inset-x", "inset-y", "start", "end", "top", "right", "bottom", "left"],
  "inset-x": ["right", "left"],
  "inset-y": ["top", "bottom"],
  gap: ["gap-x", "gap-y"],
  overflow: ["overflow-x", "overflow-y"],
  rounded: ["rounded-s", "rounded-e", "rounded-t", "rounded-r", "rounded-b", "rounded-l", "rounded-tl", "rounded-tr", "rounded-br", "rounded-bl"],
  "border-w": ["border-w-x", "border-w-y", "border-w-t", "border-w-r", "border-w-b", "border-w-l"],
  "border-w-x": ["border-w-r", "border-w-l"],
  "border-w-y": ["border-w-t", "border-w-b"],
  "rounded-t": ["rounded-tl", "rounded-tr"],
  "rounded-r": ["rounded-tr", "rounded-br"],
  "rounded-b": ["rounded-br", "rounded-bl"],
  "rounded-l": ["rounded-tl", "rounded-bl"],
  "font-size": ["leading"],
  flex: ["basis", "grow", "shrink"],
  truncate: ["overflow", "overflow-x", "overflow-y", "whitespace", "text-overflow"],
  sr: ["position", "w", "h", "size", "overflow", "overflow-x", "overflow-y", "whitespace"],
};
for (const side of ["", "x", "y", "s", "e", "t", "r", "b", "l"]) CLEARS.sr.push("p" + side, "m" + side);

const SIMPLE = [
  "min-w", "min-h", "max-w", "max-h", "size", "w", "h",
  "inset-x", "inset-y", "inset", "top", "right", "bottom", "left", "start", "end", "z",
  "px", "py", "ps", "pe", "pt", "pr", "pb", "pl", "p",
  "mx", "my", "ms", "me", "mt", "mr", "mb", "ml", "m",
  "gap-x", "gap-y", "gap", "grid-cols", "col-span", "grid-rows", "row-span", "grid-flow",
  "items", "justify", "self", "content", "place-items", "basis", "order",
  "overflow-x", "overflow-y", "overflow", "opacity", "leading", "tracking", "whitespace", "break",
  "cursor", "pointer-events", "select", "duration", "delay", "ease", "animate", "shadow", "fill", "stroke",
  "translate-x", "translate-y", "rotate", "scale", "underline-offset", "decoration", "align", "appearance", "outline",
];

/** The kind of a utility without its variants, or null when it is not a known one. */
function kind(u: string): string | null {
  if (DISPLAY.test(u)) return "display";
  if (POSITION.test(u)) return "position";
  if (/^(visible|invisible|collapse)$/.test(u)) return "visibility";
  if (u === "truncate") return "truncate";
  if (u === "sr-only") return "sr";
  if (/^(uppercase|lowercase|capitalize|normal-case)$/.test(u)) return "text-transform";
  if (/^(underline|overline|line-through|no-underline)$/.test(u)) return "text-decoration";
  if (/^(tabular|proportional)-nums$/.test(u)) return "fvn-spacing";
  if (u === "transition" || u.startsWith("transition-")) return "transition";
  if (u === "shrink" || u.startsWith("shrink-")) return "shrink";
  if (u === "grow" || u.startsWith("grow-")) return "grow";
  if (u === "rounded") return "rounded";
  if (u === "shadow") return "shadow";
  if (u === "filter") return "filter";
  if (u === "outline") return "outline-w";
  if (/^divide-[xy](-|$)/.test(u)) return u.slice(0, 8);
  if (u.startsWith("divide-")) return "divide-color";
  if (u.startsWith("accent-")) return "accent";
  if (/^flex-(row|row-reverse|col|col-reverse)$/.test(u)) return "flex-direction";
  if (/^flex-(wrap|wrap-reverse|nowrap)$/.test(u)) return "flex-wrap";
  if (u.startsWith("flex-")) return "flex";
  const dash = u.indexOf("-");
  const value = (p: string) => u.slice(p.length + 1);
  if (u.startsWith("text-")) {
    const v = value("text").replace(/\/.*$/, "");
    if (SIZES.test(v) || /^\[\d/.test(v) || /^\[length:/.test(v)) return "font-size";
    if (ALIGN.test(v)) return "text-alignment";
    if (v === "ellipsis" || v === "clip") return "text-overflow";
    if (/^(wrap|nowrap|balance|pretty)$/.test(v)) return "text-wrap";
    return "text-color";
  }
  if (u.startsWith("font-")) return WEIGHTS.test(value("font")) ? "font-weight" : "font-family";
  if (u === "border") return "border-w";
  if (u.startsWith("border-")) {
    const m = /^border-([xytrbl])(?:-(.*))?$/.exec(u);
    if (m) return m[2] === undefined || LENGTH.test(m[2]) ? `border-w-${m[1]}` : `border-color-${m[1]}`;
    const v = value("border");
    if (LENGTH.test(v)) return "border-w";
    if (BORDER_STYLES.test(v)) return "border-style";
    return "border-color";
  }
  if (u.startsWith("bg-")) return "bg-color";
  if (u.startsWith("rounded-")) {
    const m = /^rounded-(s|e|t|r|b|l|tl|tr|br|bl)(?:-|$)/.exec(u);
    return m ? `rounded-${m[1]}` : "rounded";
  }
  if (u === "ring" || u.startsWith("ring-")) {
    const v = u === "ring" ? "" : value("ring");
    if (v === "inset") return "ring-inset";
    if (v === "" || LENGTH.test(v)) return "ring-w";
    if (v.startsWith("offset-")) return LENGTH.test(v.slice(7)) ? "ring-offset-w" : "ring-offset-color";
    return "ring-color";
  }
  if (dash < 0) return null;
  for (const s of SIMPLE) if (u.startsWith(s + "-")) return s;
  return null;
}

// Variants in a canonical order; arbitrary ones ("[&_svg]") keep their place.
function variantKey(variants: string[]): string {
  const out: string[] = [];
  let run: string[] = [];
  for (const v of variants) {
    if (v.startsWith("[")) {
      out.push(...run.sort(), v);
      run = [];
    } else run.push(v);
  }
  out.push(...run.sort());
  return out.join(":");
}

function split(cls: string): { variants: string[]; base: string } {
  const variants: string[] = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < cls.length; i++) {
    const c = cls[i];
    if (c === "[" || c === "(") depth++;
    else if (c === "]" || c === ")") depth--;
    else if (c === ":" && depth === 0) {
      variants.push(cls.slice(start, i));
      start = i + 1;
    }
  }
  return { variants, base: cls.slice(start) };
}

// A page draws the same few class lists over and over (one per card, row and button).
const merged = new Map<string, string>();

export function mergeClasses(list: string): string {
  let out = merged.get(list);
  if (out === undefined) {
    if (merged.size >= 1000) merged.clear();
    out = merge(list);
    merged.set(list, out);
  }
  return out;
}

function merge(list: string): string {
  const seen = new Set<string>();
  const kept: string[] = [];
  const classes = list.trim().split(/\s+/);
  for (let i = classes.length - 1; i >= 0; i--) {
    const cls = classes[i];
    if (!cls) continue;
    let { variants, base } = split(cls);
    let important = "";
    if (base.startsWith("!")) [important, base] = ["!", base.slice(1)];
    else if (base.endsWith("!")) [important, base] = ["!", base.slice(0, -1)];
    const negative = base.startsWith("-") ? base.slice(1) : base;
    const k = kind(negative);
    if (k === null) {
      kept.push(cls);
      continue;
    }
    const prefix = variantKey(variants) + important + "|";
    if (seen.has(prefix + k)) continue;
    seen.add(prefix + k);
    for (const c of CLEARS[k] ?? []) seen.add(prefix + c);
    kept.push(cls);
  }
  return kept.reverse().join(" ");
}

// The same few argument lists come back once per card, row and button, mostly the sources' own
// literals and `false`: looked up one argument at a time, they need neither joining into one long
// text nor hashing it. Arrays and objects go the long way.
type ArgTree = Map<unknown, ArgTree | string>;
const END = Symbol("end");
let byArgs: ArgTree = new Map();
let cached = 0;

/** Joins class lists; a later class wins over an earlier one on a conflict. */
export function cn(...inputs: ClassValue[]): string {
  let level = byArgs;
  for (let i = 0; i < inputs.length; i++) {
    const v = inputs[i];
    if (typeof v === "object" && v !== null) return mergeClasses(clsx(inputs));
    let next = level.get(v) as ArgTree | undefined;
    if (next === undefined) {
      next = new Map();
      level.set(v, next);
    }
    level = next;
  }
  let out = level.get(END) as string | undefined;
  if (out === undefined) {
    if (++cached > 1000) {
      byArgs = new Map();
      cached = 0;
    }
    out = mergeClasses(clsx(inputs));
    level.set(END, out);
  }
  return out;
}
