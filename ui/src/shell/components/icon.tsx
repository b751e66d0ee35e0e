// Line icons drawn in the current text colour, 24 units square with a 2-unit stroke. An icon
// without an accessible name, role or title is hidden from assistive technology. The shapes are
// built once per icon, not on every draw: an overview shows several icons per site. The size,
// paint and stroke the icon set writes on every <svg> come from one rule for `.lucide` in the
// style sheet's base layer instead (the size classes and `fill-current` still win over it): an
// overview carries a thousand icons, and each attribute is one more to set on every one.
import { createElement, type ReactElement, type SVGProps } from "react";

export interface IconData {
  name: string;
  aliases: readonly (string | { name: string })[];
  node: readonly (readonly [string, Record<string, string>])[];
}

// Sizes and paint are given as classes: as attributes they would lose to the `.lucide` rule.
export type IconProps = Omit<SVGProps<SVGSVGElement>, "width" | "height" | "fill" | "stroke" | "strokeWidth" | "strokeLinecap" | "strokeLinejoin">;

function named(props: Record<string, unknown>): boolean {
  for (const p in props) if ((p.startsWith("aria-") || p === "role" || p === "title") && props[p] != null) return true;
  return false;
}

export function createIcon(data: IconData) {
  const own = ["lucide", `lucide-${data.name}`];
  for (const a of data.aliases) if (typeof a === "string" && a.trim() !== "") own.push(`lucide-${a}`);
  const shapes: ReactElement[] = data.node.map(([tag, attrs]) => createElement(tag, attrs));
  const classes = new Map<string, string>();
  const classOf = (extra: string) => {
    let c = classes.get(extra);
    if (c === undefined) {
      c = [...new Set([...own, ...extra.split(/\s+/).filter(Boolean)])].join(" ");
      classes.set(extra, c);
    }
    return c;
  };
  function Icon({ className = "", children: _, ...rest }: IconProps) {
    return (
      <svg
        viewBox="0 0 24 24"
        className={classOf(className)}
        {...(named(rest) ? null : { "aria-hidden": "true" })}
        {...rest}
      >
        {shapes}
      </svg>
    );
  }
  return Icon;
}
