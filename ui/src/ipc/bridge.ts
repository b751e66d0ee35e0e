// The one module that touches the native bridge. It reads the bridge object at
// every call, so a stand-in installed before the page loads is picked up.

export interface NativeEventMessage {
  event: string;
  id: number;
  payload: unknown;
}

export interface NativeBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  registerCallback(fn: (message: NativeEventMessage) => void): number;
  unregisterCallback(id: number): void;
}

declare global {
  interface Window {
    __glimmerdash?: NativeBridge;
  }
}

function bridge(): NativeBridge {
  const b = typeof window === "undefined" ? undefined : window.__glimmerdash;
  if (!b || typeof b.invoke !== "function") {
    throw new Error("The Glimmerdash window bridge is not available. Restart Glimmerdash.");
  }
  return b;
}

// Argument-less commands sent while the rest of the bundle is still being evaluated; the first
// call of each takes its reply instead of sending it again.
const early = new Map<string, Promise<unknown>>();

export function sendEarly(commands: readonly string[]): void {
  for (const command of commands) {
    const reply = invokeRaw(command);
    // Whoever takes it sees the failure; an untaken one must not surface as unhandled.
    reply.catch(() => undefined);
    early.set(command, reply);
  }
}

/** Forgets early replies nobody took, so a later call asks afresh. */
export function dropEarly(): void {
  early.clear();
}

export async function invokeRaw(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
  const sent = early.get(command);
  if (sent && Object.keys(args).length === 0) {
    early.delete(command);
    return sent;
  }
  // A missing bridge rejects like any other shell failure.
  return bridge().invoke(command, args);
}

export type Unlisten = () => void;

/** Subscribes to a native event; resolves with the function that ends the subscription. */
export async function listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten> {
  const b = bridge();
  const callbackId = b.registerCallback((message) => handler(message?.payload));
  let eventId: unknown;
  try {
    eventId = await b.invoke("event.listen", { event, handler: callbackId });
  } catch (e) {
    b.unregisterCallback(callbackId);
    throw e;
  }
  let done = false;
  return () => {
    if (done) return;
    done = true;
    // The local callback goes first so no late delivery reaches a gone view.
    const current = window.__glimmerdash ?? b;
    current.unregisterCallback(callbackId);
    void Promise.resolve()
      .then(() => current.invoke("event.unlisten", { event, eventId }))
      .catch(() => undefined);
  };
}
