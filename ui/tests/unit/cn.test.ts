import { describe, expect, it } from "vitest";
import { twMerge } from "tailwind-merge";
import { __unstable__loadDesignSystem } from "tailwindcss";
import toolkit from "tailwindcss/index.css?raw";
import styles from "../../src/styles/index.css?raw";
import { cn, mergeClasses } from "../../src/shell/components/cn";

// Every utility class written in the sources (a word for which the style toolkit makes a rule):
// the merge must treat each pair of them as the full utility merger does.
const sources = import.meta.glob<string>("../../src/**/*.{ts,tsx}", { query: "?raw", import: "default", eager: true });
const words = new Set<string>();
for (const text of Object.values(sources)) {
  for (const m of text.matchAll(/"([^"\n]*)"|`([^`]*)`/g)) {
    for (const w of (m[1] ?? m[2]).split(/\s+/)) if (/^[!a-z[-][^\s"'`${}]*$/.test(w)) words.add(w);
  }
}
const design = await __unstable__loadDesignSystem(styles, {
  loadStylesheet: async () => ({ path: "tailwindcss/index.css", base: "", content: toolkit }),
});
const candidates = [...words].sort();
const rules = design.candidatesToCss(candidates);
const vocabulary = candidates.filter((_, i) => rules[i] !== null);

describe("class merge", () => {
  it("finds the sources' classes", () => expect(vocabulary.length).toBeGreaterThan(100));

  it("agrees with the full merger on every pair of the sources' classes", () => {
    const differ: string[] = [];
    for (const a of vocabulary)
      for (const b of vocabulary) {
        const list = `${a} ${b}`;
        if (mergeClasses(list) !== twMerge(list)) differ.push(`${list} → ${mergeClasses(list)} / ${twMerge(list)}`);
      }
    expect(differ.slice(0, 40)).toEqual([]);
  });

  it.each([
    ["h-[1.875rem] px-3 text-sm size-6", "px-3 text-sm size-6"],
    ["text-sm leading-none font-medium text-xs", "font-medium text-xs"],
    ["px-4 p-2", "p-2"],
    ["p-2 px-4", "p-2 px-4"],
    ["hover:bg-accent bg-primary hover:bg-primary/90", "bg-primary hover:bg-primary/90"],
    ["border border-input border-2 border-destructive", "border-2 border-destructive"],
    ["text-muted-foreground text-2xs text-primary", "text-2xs text-primary"],
    ["flex hidden", "hidden"],
    ["gap-4 gap-3 py-4 py-3", "gap-3 py-3"],
  ])("%s", (list, merged) => {
    expect(mergeClasses(list)).toBe(merged);
    expect(twMerge(list)).toBe(merged);
  });

  // Argument lists are looked up as they come: each must keep its own answer however often it and
  // its neighbours (other falsy values, a longer list, arrays and objects) come back.
  it("joins the same argument lists to the same classes, call after call", () => {
    const cases: [Parameters<typeof cn>, string][] = [
      [["text-sm font-medium", false], "text-sm font-medium"],
      [["text-sm font-medium", "font-normal"], "text-sm font-normal"],
      [["text-sm font-medium", undefined], "text-sm font-medium"],
      [["text-sm font-medium", "font-normal", "text-xs"], "font-normal text-xs"],
      [["text-sm font-medium"], "text-sm font-medium"],
      [["px-2", ["px-4", false]], "px-4"],
      [["px-2", { "px-4": true, "py-1": false }], "px-4"],
      [["px-2", { "px-4": false }], "px-2"],
      [[null, "", 0, "p-2"], "p-2"],
    ];
    for (let round = 0; round < 3; round++) for (const [args, out] of cases) expect(cn(...args)).toBe(out);
  });
});
