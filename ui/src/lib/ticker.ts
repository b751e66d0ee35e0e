// One 30-second timer for every "Updated …" label on screen.
import { useSyncExternalStore } from "react";

export const TICK_MS = 30_000;

export class RelativeTimeTicker {
  private count = 0;
  private listeners = new Set<() => void>();
  private timer: ReturnType<typeof setInterval> | null = null;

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
        for (const l of [...this.listeners]) l();
      }, TICK_MS);
    }
    return () => {
      this.listeners.delete(listener);
      if (this.listeners.size === 0 && this.timer !== null) {
        clearInterval(this.timer);
        this.timer = null;
      }
    };
  };

  getSnapshot = (): number => this.count;
}

export const relativeTimeTicker = new RelativeTimeTicker();

export function useRelativeTimeTick(): number {
  return useSyncExternalStore(relativeTimeTicker.subscribe, relativeTimeTicker.getSnapshot);
}
