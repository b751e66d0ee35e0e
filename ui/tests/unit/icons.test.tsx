import { describe, expect, it } from "vitest";
import type { ComponentType } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import * as iconSet from "lucide-react";
import * as ours from "../../src/shell/components/icons";
import styles from "../../src/styles/index.css?raw";

// Each icon the page carries draws exactly what the icon set's own component drew: the same shapes
// and attributes, except the size, paint and stroke attributes, which the style sheet's `.lucide`
// rule gives every icon instead.
const PROPS: Record<string, unknown>[] = [
  {},
  { className: "size-3.5" },
  { className: "size-4 fill-current  size-4", "aria-hidden": "true" },
  { className: "size-3", "aria-label": "Favourite" },
  { "data-slot": "provider-icon", "aria-hidden": true, className: "lucide extra" },
  { role: "img" },
];

// The namespace is the document's own for an <svg> in a page; the rest are the rule's.
const FROM_STYLE = ["width", "height", "fill", "stroke", "stroke-width", "stroke-linecap", "stroke-linejoin"];
const DROPPED = ["xmlns", ...FROM_STYLE];

function svgOf(markup: string): SVGSVGElement {
  const host = document.createElement("div");
  host.innerHTML = markup;
  return host.firstElementChild as SVGSVGElement;
}

const attributes = (el: Element) => Object.fromEntries([...el.attributes].map((a) => [a.name, a.value]));


function iconRule(): Record<string, string> {
  const body = /(?:^|\s)\.lucide\s*\{([^}]*)\}/.exec(styles)?.[1] ?? "";
  return Object.fromEntries(
    body
      .split(";")
      .map((d) => d.split(":").map((p) => p.trim()))
      .filter(([k, v]) => k && v)
      .map(([k, v]) => [k, v]),
  );
}

const names = Object.keys(ours);
const mine = (name: string) => (ours as Record<string, ComponentType<Record<string, unknown>>>)[name];
const theirs = (name: string) => (iconSet as unknown as Record<string, ComponentType<Record<string, unknown>>>)[name];

describe("icons", () => {
  it.each(names)("%s", (name) => {
    const Mine = mine(name);
    const Theirs = theirs(name);
    for (const props of PROPS) {
      const a = svgOf(renderToStaticMarkup(<Mine {...props} />));
      const b = svgOf(renderToStaticMarkup(<Theirs {...props} />));
      expect(a.innerHTML).toBe(b.innerHTML);
      const expected = attributes(b);
      for (const k of DROPPED) delete expected[k];
      expect(attributes(a)).toEqual(expected);
    }
  });

  it("the style sheet gives every icon the size, paint and stroke the icon set writes", () => {
    const rule = iconRule();
    for (const name of names) {
      const b = svgOf(renderToStaticMarkup(createElementOf(theirs(name))));
      const written = Object.fromEntries(FROM_STYLE.map((k) => [k, b.getAttribute(k)]));
      const given = Object.fromEntries(FROM_STYLE.map((k) => [k, k === "width" || k === "height" ? rule[k]?.replace(/px$/, "") : rule[k]]));
      expect(given, name).toEqual(written);
    }
  });
});

function createElementOf(C: ComponentType<Record<string, unknown>>) {
  return <C />;
}
