import { describe, expect, it } from "vitest";
import type { ComponentType } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import * as iconSet from "lucide-react";
import * as ours from "../../src/shell/components/icons";

// Each icon the page carries draws exactly what the icon set's own component drew.
const PROPS: Record<string, unknown>[] = [
  {},
  { className: "size-3.5" },
  { className: "size-4 fill-current  size-4", "aria-hidden": "true" },
  { className: "size-3", "aria-label": "Favourite" },
  { "data-slot": "provider-icon", "aria-hidden": true, className: "lucide extra" },
  { role: "img" },
];

describe("icons", () => {
  it.each(Object.keys(ours))("%s", (name) => {
    const Mine = (ours as Record<string, ComponentType<Record<string, unknown>>>)[name];
    const Theirs = (iconSet as unknown as Record<string, ComponentType<Record<string, unknown>>>)[name];
    for (const props of PROPS) expect(renderToStaticMarkup(<Mine {...props} />)).toBe(renderToStaticMarkup(<Theirs {...props} />));
  });
});
