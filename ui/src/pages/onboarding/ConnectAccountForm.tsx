import { useEffect, useRef, useState, type FormEvent } from "react";
import { Check, ChevronDown } from "../../shell/components/icons";
import {
  useBeginOauth,
  useCancelOauth,
  useDeleteCredential,
  useProviders,
  useStoreCredential,
  useTestCredential,
} from "../../ipc/queries";
import type { Provider } from "../../ipc/schemas";
import { errorText, isInsecureRemoteUrl } from "../../lib/format";
import { Button, Input, Tabs, TabsList, TabsTrigger } from "../../shell/components/ui";
import { ProviderIcon } from "../../shell/components/ProviderIcon";
import { cn } from "../../shell/components/cn";

export const CONNECT_FALLBACK = "Could not connect this account. Check the details above and try again.";
export const VERIFY_FAILED = "Could not verify connection.";

export function autocompleteFor(key: string): string {
  const k = key.toLowerCase();
  if (k.includes("password")) return "current-password";
  if (k.includes("username")) return "username";
  if (k === "domain") return "url";
  return "off";
}

export function ConnectAccountForm({ onConnected }: { onConnected?: (ref: string) => void }) {
  const providers = useProviders();
  const store = useStoreCredential();
  const signIn = useBeginOauth();
  const cancel = useCancelOauth();
  const test = useTestCredential();
  const del = useDeleteCredential();
  const [providerId, setProviderId] = useState<Provider | "">("");
  const [modeId, setModeId] = useState("");
  const [label, setLabel] = useState("");
  const [values, setValues] = useState<Record<string, string>>({});
  const [formError, setFormError] = useState<string | null>(null);
  const [listOpen, setListOpen] = useState(false);
  const pickerRef = useRef<HTMLDivElement>(null);

  const entry = providers.data?.find((p) => p.id === providerId);
  const modes = entry?.credentialModes ?? [];
  const active = modes.find((m) => m.id === modeId) ?? modes[0];
  const fields = active?.fields ?? [];
  const oauth = active?.auth === "oauth";
  const complete = oauth || (fields.length > 0 && fields.every((f) => (values[f.key] ?? "").trim() !== ""));
  const busy = store.isPending || signIn.isPending || test.isPending || del.isPending;

  useEffect(() => {
    if (modes.length > 0 && !modes.some((m) => m.id === modeId)) setModeId(modes[0].id);
  }, [modes, modeId]);

  useEffect(() => {
    if (!listOpen) return;
    const outside = (e: Event) => {
      if (!pickerRef.current?.contains(e.target as Node)) setListOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") setListOpen(false);
    };
    window.addEventListener("mousedown", outside);
    window.addEventListener("focusin", outside);
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("mousedown", outside);
      window.removeEventListener("focusin", outside);
      window.removeEventListener("keydown", onKey);
    };
  }, [listOpen]);

  const resetCalls = () => {
    store.reset();
    signIn.reset();
    test.reset();
  };

  const chooseProvider = (id: Provider) => {
    setProviderId(id);
    setListOpen(false);
    setModeId("");
    resetCalls();
    setFormError(null);
    setValues({});
  };

  const chooseMode = (id: string) => {
    setModeId(id);
    setValues({});
    resetCalls();
    setFormError(null);
  };

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (!providerId || !complete || busy) return;
    setFormError(null);
    const provider = providerId;
    const sentLabel = label === "" ? undefined : label;
    try {
      const ref = oauth
        ? await signIn.mutateAsync({ provider, label: sentLabel })
        : await store.mutateAsync({ provider, secrets: values, label: sentLabel });
      let failed = false;
      let cause: unknown;
      try {
        const result = await test.mutateAsync({ provider, credentialRef: ref });
        if (!result.ok) {
          failed = true;
          cause = result.message ?? VERIFY_FAILED;
        }
      } catch (err) {
        failed = true;
        cause = err;
      }
      if (failed) {
        // A login that cannot be verified is not kept.
        try {
          await del.mutateAsync(ref);
        } catch (delErr) {
          throw new Error(
            "Connection could not be verified, and the saved credential could not be removed: " +
              errorText(delErr, "the cause could not be determined") +
              ". Remove it in Settings → Accounts and connect it again.",
          );
        }
        throw new Error(errorText(cause, VERIFY_FAILED));
      }
      onConnected?.(ref);
      setLabel("");
      setValues({});
    } catch (err) {
      setFormError(errorText(err, CONNECT_FALLBACK));
    }
  };

  const callError = [store, signIn, test, del].find((m) => m.isError)?.error;
  const alertText = formError ?? (callError ? errorText(callError, CONNECT_FALLBACK) : null);

  const submitText = signIn.isPending
    ? "Waiting for your browser…"
    : store.isPending
      ? "Saving…"
      : test.isPending
        ? "Checking…"
        : oauth
          ? "Sign in with " + (active?.label ?? "your provider")
          : "Connect account";

  return (
    <form onSubmit={submit} className="flex flex-col gap-4" noValidate>
      <div className="flex flex-col gap-1.5" ref={pickerRef}>
        <label htmlFor="account-provider" className="text-xs font-medium">
          Provider
        </label>
        <div className="relative">
          <button
            id="account-provider"
            type="button"
            disabled={providers.isPending}
            aria-haspopup="listbox"
            aria-expanded={listOpen}
            aria-controls="account-provider-options"
            onClick={() => setListOpen((o) => !o)}
            className="flex h-8 w-full cursor-pointer items-center gap-2 rounded-md border border-input bg-transparent px-2 text-left text-sm disabled:cursor-not-allowed disabled:opacity-50"
          >
            {entry ? (
              <>
                <ProviderIcon provider={entry.id} className="size-4" />
                <span className="flex-1">{entry.displayName}</span>
              </>
            ) : (
              <span className="flex-1 text-muted-foreground">Select a provider…</span>
            )}
            <ChevronDown className={cn("size-4 text-muted-foreground transition-transform", listOpen && "rotate-180")} aria-hidden="true" />
          </button>
          {listOpen && (
            <ul
              id="account-provider-options"
              role="listbox"
              aria-label="Analytics providers"
              className="absolute inset-x-0 top-full z-20 mt-1 max-h-56 overflow-y-auto rounded-lg border border-border bg-popover p-1 text-popover-foreground shadow-md"
            >
              {(providers.data ?? []).map((p) => (
                <li
                  key={p.id}
                  role="option"
                  aria-selected={p.id === providerId}
                  tabIndex={0}
                  onClick={() => chooseProvider(p.id)}
                  onKeyDown={(e) => {
                    if (e.key === "Enter" || e.key === " ") {
                      e.preventDefault();
                      chooseProvider(p.id);
                    }
                  }}
                  className="flex cursor-pointer items-center gap-2 rounded-sm px-2 py-1.5 text-sm outline-none hover:bg-accent focus-visible:bg-accent"
                >
                  <ProviderIcon provider={p.id} className="size-4" />
                  <span className="flex-1">{p.displayName}</span>
                  {p.id === providerId && <Check className="size-4" aria-hidden="true" />}
                </li>
              ))}
            </ul>
          )}
        </div>
      </div>

      {modes.length > 1 && (
        <Tabs value={active?.id ?? ""} onValueChange={chooseMode}>
          <TabsList>
            {modes.map((m) => (
              <TabsTrigger key={m.id} value={m.id}>
                {m.label}
              </TabsTrigger>
            ))}
          </TabsList>
        </Tabs>
      )}
      {active?.description && <p className="text-sm text-muted-foreground">{active.description}</p>}
      <p className="text-xs text-muted-foreground" aria-live="polite">
        {oauth
          ? "Your browser opens for sign-in. Glimmerdash stores the connection locally and never sees your password."
          : "Credentials are stored locally, then checked before this account is connected."}
      </p>

      <div className="flex flex-col gap-1.5">
        <label htmlFor="account-label" className="text-xs font-medium">
          Label <span className="font-normal text-muted-foreground">(optional)</span>
        </label>
        <Input
          id="account-label"
          value={label}
          placeholder={"e.g. Personal " + (entry ? entry.displayName : "account")}
          onChange={(e) => setLabel(e.target.value)}
        />
      </div>

      {fields.map((f) => {
        const value = values[f.key] ?? "";
        return (
          <div key={f.key} className="flex flex-col gap-1.5">
            <label htmlFor={`account-${f.key}`} className="text-xs font-medium">
              {f.label}
            </label>
            <Input
              id={`account-${f.key}`}
              type={f.secret ? "password" : "text"}
              autoComplete={autocompleteFor(f.key)}
              value={value}
              onChange={(e) => {
                test.reset();
                store.reset();
                setFormError(null);
                setValues((v) => ({ ...v, [f.key]: e.target.value }));
              }}
            />
            {f.help && <p className="text-xs text-muted-foreground">{f.help}</p>}
            {isInsecureRemoteUrl(value) && (
              <p role="status" className="text-xs text-warning">
                This address is plain <code>http</code>, so your credentials travel unencrypted and anyone on the network in between can read them. Use{" "}
                <code>https</code> if the server offers it.
              </p>
            )}
          </div>
        );
      })}

      {signIn.isPending && (
        <div role="status" className="flex items-center gap-2 text-sm text-muted-foreground">
          Waiting for you to finish signing in…
          <Button variant="outline" size="sm" type="button" onClick={() => cancel.mutate()}>
            Cancel
          </Button>
        </div>
      )}
      {test.isPending && (
        <p role="status" className="text-sm text-muted-foreground">
          Checking connection…
        </p>
      )}
      {test.data?.ok === true && (
        <p role="status" className="text-sm text-success">
          Connection verified.
        </p>
      )}
      {alertText && (
        <p role="alert" className="rounded-md border border-destructive/40 px-3 py-2 text-sm text-destructive">
          {alertText}
        </p>
      )}
      <div className="flex justify-end">
        <Button type="submit" disabled={!providerId || !complete || busy}>
          {submitText}
        </Button>
      </div>
    </form>
  );
}
