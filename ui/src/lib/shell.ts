// Thin calls into the shell's plug-ins; not validated and never retried.
import { invokeRaw } from "../ipc/bridge";

export async function openUrl(url: string): Promise<void> {
  await invokeRaw("opener.open_url", { url });
}

export async function readAppVersion(): Promise<string> {
  return String(await invokeRaw("app.version", {}));
}
