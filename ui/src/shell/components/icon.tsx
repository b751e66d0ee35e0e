// Line icons drawn in the current text colour, 24 units square with a 2-unit stroke. An icon
// without an accessible name, role or title is hidden from assistive technology. The shapes are
// built once per icon, not on every draw: an overview shows several icons per site.
import { createElement, type ReactElement, type SVGProps } from "react";

export interface IconData {
  name: string;
  aliases: readonly (string | { name: string })[];
  node: readonly (readonly [string, Record<string, string>])[];
}

export type IconProps = SVGProps<SVGSVGElement>;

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
        xmlns="http://www.w3.org/2000/svg"
        width={24}
        height={24}
        viewBox="0 0 24 24"
        fill="none"
        stroke="currentColor"
        strokeWidth={2}
        strokeLinecap="round"
        strokeLinejoin="round"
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
