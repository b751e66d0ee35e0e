import { BarChart3, Cloud, Compass, Activity, MousePointerClick, PawPrint, Waves, ChartLine } from "./icons";
import type { IconProps } from "./icon";

const ICONS = {
  clicky: MousePointerClick,
  plausible: ChartLine,
  umami: Waves,
  ga4: BarChart3,
  matomo: PawPrint,
  fathom: Compass,
  simple_analytics: Activity,
  cloudflare: Cloud,
} as const;

export function ProviderIcon({ provider, className, ...props }: { provider: string } & IconProps) {
  const Icon = ICONS[provider as keyof typeof ICONS] ?? Activity;
  return <Icon data-slot="provider-icon" aria-hidden="true" className={className} {...props} />;
}
