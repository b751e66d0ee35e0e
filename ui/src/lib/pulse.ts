// One timer for every live dot on screen. A CSS animation makes the web view draw a new frame
// for every frame of the cycle, however it is stepped; this timer instead flips one attribute on
// the root element twice per cycle (bright, then dim), so all dots change together and the page
// repaints only at those two moments. It runs only while a dot is shown, the document is visible
// and the user has not asked for reduced motion.
import { useEffect } from "react";

export const PULSE_ATTRIBUTE = "data-live-pulse";

function cycleMs(): number {
  // The cycle is eight times the layout motion token (.2s, so 1.6 s).
  const token = getComputedStyle(document.documentElement).getPropertyValue("--motion-layout").trim();
  const m = /^(\d*\.?\d+)(ms|s)$/.exec(token);
  return m ? Number(m[1]) * (m[2] === "s" ? 1000 : 1) * 8 : 1600;
}

export class LivePulse {
  private dots = 0;
  private timer: ReturnType<typeof setInterval> | null = null;
  private dim = false;
  private motion: MediaQueryList | null = null;

  get running(): boolean {
    return this.timer !== null;
  }

  /** Counts one dot in; the returned function counts it out again. */
  add = (): (() => void) => {
    if (this.dots++ === 0) {
      document.addEventListener("visibilitychange", this.update);
      this.motion = window.matchMedia("(prefers-reduced-motion: reduce)");
      this.motion.addEventListener("change", this.update);
    }
    this.update();
    let gone = false;
    return () => {
      if (gone) return;
      gone = true;
      if (--this.dots === 0) {
        document.removeEventListener("visibilitychange", this.update);
        this.motion?.removeEventListener("change", this.update);
        this.motion = null;
      }
      this.update();
    };
  };

  private update = (): void => {
    const wanted = this.dots > 0 && document.visibilityState !== "hidden" && !this.motion?.matches;
    if (wanted && this.timer === null) {
      this.timer = setInterval(this.flip, cycleMs() / 2);
    } else if (!wanted && this.timer !== null) {
      clearInterval(this.timer);
      this.timer = null;
      this.set(false);
    }
  };

  private flip = (): void => this.set(!this.dim);

  private set(dim: boolean): void {
    if (dim === this.dim) return;
    this.dim = dim;
    if (dim) document.documentElement.setAttribute(PULSE_ATTRIBUTE, "dim");
    else document.documentElement.removeAttribute(PULSE_ATTRIBUTE);
  }
}

export const livePulse = new LivePulse();

/** Keeps the shared pulse running while the calling dot is shown. */
export function useLivePulse(): void {
  useEffect(() => livePulse.add(), []);
}
