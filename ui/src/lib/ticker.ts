// One 30-second timer for every "Updated …" label on screen.
import { useSyncExternalStore } from "react";

export const TICK_MS = 30_000;

export class RelativeTimeTicker {
  private count = 0;
  private listeners = new Set<() => void>();
  private timer: ReturnType<typeof setInterval> | null = null;
  // Ticks counted while the document was hidden: the labels are drawn again
  // once, when it is shown, instead of re-rendering pages nobody can see.
  private missed = false;

  get tick(): number {
    return this.count;
  }

  get running(): boolean {
    return this.timer !== null;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    if (this.timer === null) {
      this.timer = setInterval(() => {
        this.count += 1;
        if (document.visibilityState === "hidden") this.missed = true;
        else this.notify();
      }, TICK_MS);
      document.addEventListener("visibilitychange", this.shown);
    }
    return () => {
      this.listeners.delete(listener);
      if (this.listeners.size === 0 && this.timer !== null) {
        clearInterval(this.timer);
        this.timer = null;
        this.missed = false;
        document.removeEventListener("visibilitychange", this.shown);
      }
    };
  };

  getSnapshot = (): number => this.count;

  private notify(): void {
    for (const l of [...this.listeners]) l();
  }

  private shown = (): void => {
    if (document.visibilityState === "hidden" || !this.missed) return;
    this.missed = false;
    this.notify();
  };
}

export const relativeTimeTicker = new RelativeTimeTicker();

export function useRelativeTimeTick(): number {
  return useSyncExternalStore(relativeTimeTicker.subscribe, relativeTimeTicker.getSnapshot);
}
