// The shared visual components that pages compose.
import { createContext, useContext, useId, useState, type ComponentProps, type ReactNode } from "react";
import { cva, type VariantProps } from "class-variance-authority";
import { cn } from "./cn";

export const buttonVariants = cva(
  "inline-flex shrink-0 items-center justify-center gap-2 whitespace-nowrap rounded-md text-sm font-medium transition-colors duration-100 outline-none focus-visible:ring-2 focus-visible:ring-ring/50 disabled:pointer-events-none disabled:opacity-50 [&_svg]:pointer-events-none [&_svg]:shrink-0 [&_svg:not([class*='size-'])]:size-4 cursor-pointer",
  {
    variants: {
      variant: {
        default: "bg-primary text-primary-foreground hover:bg-primary/90",
        destructive: "bg-destructive text-destructive-foreground hover:bg-destructive/90",
        outline: "border border-input bg-background hover:bg-accent hover:text-accent-foreground",
        ghost: "hover:bg-accent hover:text-accent-foreground",
      },
      size: {
        default: "h-[1.875rem] px-3 text-sm",
        sm: "h-7 px-2.5 text-xs",
        icon: "size-[1.875rem]",
      },
    },
    defaultVariants: { variant: "default", size: "default" },
  },
);

export type ButtonProps = ComponentProps<"button"> & VariantProps<typeof buttonVariants>;

// A page draws the same few buttons over and over (two per site card, one per sidebar row).
const buttonClasses = new Map<string, string>();

function buttonClass(variant: ButtonProps["variant"], size: ButtonProps["size"], className: string | undefined): string {
  const key = `${variant}|${size}|${className}`;
  let out = buttonClasses.get(key);
  if (out === undefined) {
    if (buttonClasses.size >= 500) buttonClasses.clear();
    out = cn(buttonVariants({ variant, size }), className);
    buttonClasses.set(key, out);
  }
  return out;
}

export function Button({ className, variant, size, type, ...props }: ButtonProps) {
  return (
    <button
      data-slot="button"
      data-own-ring=""
      type={type ?? "button"}
      className={buttonClass(variant, size, className)}
      {...props}
    />
  );
}

const badgeVariants = cva(
  "inline-flex w-fit shrink-0 items-center justify-center gap-1 whitespace-nowrap rounded-md border font-medium [&_svg]:pointer-events-none",
  {
    variants: {
      variant: {
        default: "border-transparent bg-primary text-primary-foreground",
        outline: "border-border text-foreground",
        warning: "border-transparent bg-warning/15 text-warning",
      },
      size: {
        default: "px-2 py-0.5 text-xs",
        sm: "px-1.5 py-0 text-2xs",
      },
    },
    defaultVariants: { variant: "default", size: "default" },
  },
);

export function Badge({ className, variant, size, ...props }: ComponentProps<"span"> & VariantProps<typeof badgeVariants>) {
  return <span data-slot="badge" className={cn(badgeVariants({ variant, size }), className)} {...props} />;
}

export function Input({ className, ...props }: ComponentProps<"input">) {
  return (
    <input
      data-slot="input"
      data-own-ring=""
      className={cn(
        "h-8 w-full min-w-0 rounded-md border border-input bg-transparent px-2 py-1 text-sm outline-none placeholder:text-muted-foreground",
        "focus-visible:border-ring focus-visible:ring-2 focus-visible:ring-ring/50",
        "disabled:cursor-not-allowed disabled:opacity-50",
        "aria-invalid:border-destructive aria-invalid:ring-destructive/20",
        className,
      )}
      {...props}
    />
  );
}

export function Skeleton({ className, ...props }: ComponentProps<"div">) {
  return <div data-slot="skeleton" className={cn("animate-pulse rounded-md bg-muted", className)} {...props} />;
}

export function Card({ className, ...props }: ComponentProps<"div">) {
  return (
    <div
      data-slot="card"
      className={cn("flex flex-col gap-4 rounded-lg border border-border bg-card py-4 text-card-foreground", className)}
      {...props}
    />
  );
}

export function CardHeader({ className, ...props }: ComponentProps<"div">) {
  return <div data-slot="card-header" className={cn("flex flex-col gap-1 px-4", className)} {...props} />;
}

export function CardTitle({ className, ...props }: ComponentProps<"div">) {
  return <div data-slot="card-title" className={cn("text-sm leading-none font-medium", className)} {...props} />;
}

export function CardContent({ className, ...props }: ComponentProps<"div">) {
  return <div data-slot="card-content" className={cn("px-4", className)} {...props} />;
}

interface TabsContextValue {
  value: string;
  select: (value: string) => void;
  // Element ids that tie each trigger to its panel.
  triggerId: (value: string) => string;
  panelId: (value: string) => string;
}
const TabsContext = createContext<TabsContextValue | null>(null);

function useTabs(): TabsContextValue {
  const ctx = useContext(TabsContext);
  if (!ctx) throw new Error("Tabs.* components must be used inside <Tabs>");
  return ctx;
}

export function Tabs({
  value,
  defaultValue,
  onValueChange,
  className,
  children,
  ...props
}: Omit<ComponentProps<"div">, "defaultValue"> & {
  value?: string;
  defaultValue?: string;
  onValueChange?: (value: string) => void;
}) {
  const [own, setOwn] = useState(defaultValue ?? "");
  const base = useId();
  const current = value ?? own;
  const select = (v: string) => {
    if (value === undefined) setOwn(v);
    onValueChange?.(v);
  };
  const triggerId = (v: string) => `${base}-tab-${v}`;
  const panelId = (v: string) => `${base}-panel-${v}`;
  return (
    <TabsContext.Provider value={{ value: current, select, triggerId, panelId }}>
      <div data-slot="tabs" className={cn("flex flex-col gap-2", className)} {...props}>
        {children}
      </div>
    </TabsContext.Provider>
  );
}

export function TabsList({ className, ...props }: ComponentProps<"div">) {
  return (
    <div
      data-slot="tabs-list"
      role="tablist"
      className={cn("inline-flex h-[1.875rem] w-fit items-center rounded-md bg-muted p-0.5 text-muted-foreground", className)}
      {...props}
    />
  );
}

export function TabsTrigger({ value, className, ...props }: ComponentProps<"button"> & { value: string }) {
  const tabs = useTabs();
  const active = tabs.value === value;
  return (
    <button
      data-slot="tabs-trigger"
      type="button"
      role="tab"
      id={tabs.triggerId(value)}
      aria-selected={active}
      // Only the current tab's panel is mounted, so only its trigger can point at it.
      aria-controls={active ? tabs.panelId(value) : undefined}
      data-state={active ? "active" : "inactive"}
      onClick={() => tabs.select(value)}
      className={cn(
        "inline-flex h-[calc(100%-1px)] cursor-default items-center justify-center gap-1.5 rounded-sm px-2.5 text-sm font-medium",
        "transition-colors duration-[var(--motion-fast)] ease-out",
        "data-[state=active]:bg-background data-[state=active]:text-foreground",
        "disabled:pointer-events-none disabled:opacity-50 [&_svg]:shrink-0",
        className,
      )}
      {...props}
    />
  );
}

export function TabsContent({ value, className, ...props }: ComponentProps<"div"> & { value: string }) {
  const tabs = useTabs();
  if (tabs.value !== value) return null;
  return (
    <div
      data-slot="tabs-content"
      role="tabpanel"
      id={tabs.panelId(value)}
      aria-labelledby={tabs.triggerId(value)}
      className={cn("flex-1 outline-none", className)}
      {...props}
    />
  );
}

export function Separator({
  orientation = "horizontal",
  className,
  ...props
}: ComponentProps<"div"> & { orientation?: "horizontal" | "vertical" }) {
  return (
    <div
      data-slot="separator"
      role="separator"
      aria-orientation={orientation}
      className={cn("shrink-0 bg-border", orientation === "horizontal" ? "h-px w-full" : "h-full w-px", className)}
      {...props}
    />
  );
}

export function Logo({ size = 32, label, className }: { size?: number; label?: string; className?: string }) {
  return (
    <img
      src="/logo.svg"
      width={size}
      height={size}
      alt={label ?? ""}
      aria-hidden={label ? undefined : true}
      draggable={false}
      className={cn("shrink-0 select-none", className)}
    />
  );
}

export function VisuallyHidden({ children, ...props }: ComponentProps<"span"> & { children: ReactNode }) {
  return (
    <span className="sr-only" {...props}>
      {children}
    </span>
  );
}
