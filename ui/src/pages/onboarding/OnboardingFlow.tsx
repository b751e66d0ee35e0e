import { useEffect, useState } from "react";
import { Link, useNavigate, useSearchParams } from "../../shell/router";
import { ArrowLeft, Check, Loader2 } from "../../shell/components/icons";
import { useAddSite, useCredentials, useDeleteCredential, useDiscoveredSites, useSites, useUpdateSettings } from "../../ipc/queries";
import { errorText } from "../../lib/format";
import { Badge, Button, Card, CardContent, CardHeader, CardTitle, Skeleton } from "../../shell/components/ui";
import { cn } from "../../shell/components/cn";
import { ConnectAccountForm } from "./ConnectAccountForm";

type Step = "connect" | "select" | "done";

export function OnboardingFlow() {
  const [params] = useSearchParams();
  const credentialParam = params.get("credential");
  const navigate = useNavigate();
  const credentials = useCredentials();
  const sites = useSites();
  const addSite = useAddSite();
  const discard = useDeleteCredential();
  const saveSettings = useUpdateSettings();
  const [step, setStep] = useState<Step>("connect");
  const [chosenRef, setChosenRef] = useState<string | null>(null);
  const [selection, setSelection] = useState<Set<string>>(new Set());
  const [added, setAdded] = useState<Set<string>>(new Set());
  const [stepError, setStepError] = useState<string | null>(null);
  const [finishing, setFinishing] = useState(false);

  const login = credentials.data?.find((c) => c.ref === chosenRef);
  const discovery = useDiscoveredSites(login?.provider, chosenRef ?? undefined);
  const tracked = new Set((sites.data ?? []).filter((s) => s.credentials === chosenRef).map((s) => s.providerSiteId));
  const discovered = discovery.data ?? [];
  const addable = discovered.filter((d) => !tracked.has(d.providerSiteId));
  const allTracked = discovered.length > 0 && addable.length === 0;
  const addSitesMode = chosenRef !== null && chosenRef === credentialParam;
  const adding = finishing || addSite.isPending || saveSettings.isPending;

  // Entering with a stored login goes straight to choosing its sites.
  useEffect(() => {
    if (chosenRef !== null || !credentialParam || !credentials.data) return;
    if (credentials.data.some((c) => c.ref === credentialParam)) {
      setChosenRef(credentialParam);
      setStep("select");
    }
  }, [chosenRef, credentialParam, credentials.data]);

  // A lone untracked site is preselected.
  const discoveredData = discovery.data;
  useEffect(() => {
    if (discoveredData && discoveredData.length === 1 && !tracked.has(discoveredData[0].providerSiteId)) {
      setSelection(new Set([discoveredData[0].providerSiteId]));
    }
  }, [discoveredData]);

  const finish = async () => {
    if (!login) return;
    setStepError(null);
    setFinishing(true);
    const trackedNow = new Set(tracked);
    const done = new Set(added);
    try {
      for (const d of discovered) {
        if (!selection.has(d.providerSiteId) || done.has(d.providerSiteId) || trackedNow.has(d.providerSiteId)) continue;
        await addSite.mutateAsync({
          provider: login.provider,
          providerSiteId: d.providerSiteId,
          name: d.name,
          domain: d.domain,
          credentials: login.ref,
        });
        done.add(d.providerSiteId);
        setAdded(new Set(done));
      }
      await saveSettings.mutateAsync({ onboardingComplete: true });
      setStep("done");
    } catch (e) {
      setStepError(errorText(e, "Could not finish setup. Try again."));
    } finally {
      setFinishing(false);
    }
  };

  const secondary = async () => {
    setStepError(null);
    if (addSitesMode) {
      void navigate("/settings");
      return;
    }
    if (chosenRef !== null) {
      try {
        await discard.mutateAsync(chosenRef);
      } catch (e) {
        setStepError(errorText(e, "Could not discard this connection. Try again."));
        return;
      }
    }
    setChosenRef(null);
    setSelection(new Set());
    setAdded(new Set());
    setStep("connect");
  };

  const steps: { id: Step; name: string }[] = addSitesMode
    ? [
        { id: "select", name: "Select sites" },
        { id: "done", name: "Done" },
      ]
    : [
        { id: "connect", name: "Connect" },
        { id: "select", name: "Select sites" },
        { id: "done", name: "Done" },
      ];

  const toggle = (id: string) =>
    setSelection((s) => {
      const next = new Set(s);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  const selectedCount = addable.filter((d) => selection.has(d.providerSiteId)).length;

  return (
    <div className="mx-auto flex min-h-full w-full max-w-[32rem] flex-col gap-4 p-6">
      <Link to="/" className="inline-flex w-fit items-center gap-1 text-sm text-muted-foreground hover:text-foreground">
        <ArrowLeft className="size-3.5" aria-hidden="true" />
        Back to overview
      </Link>
      <ol aria-label="Setup progress" className="flex gap-2">
        {steps.map((s, i) => (
          <li key={s.id}>
            <Badge variant={s.id === step ? "default" : "outline"} aria-current={s.id === step ? "step" : undefined}>
              {i + 1}. {s.name}
            </Badge>
          </li>
        ))}
      </ol>

      {step === "connect" && (
        <Card>
          <CardHeader>
            <CardTitle className="text-base">Connect an analytics provider</CardTitle>
            <p className="text-sm text-muted-foreground">Connect one provider to see each site's traffic at a glance.</p>
          </CardHeader>
          <CardContent>
            <ConnectAccountForm
              onConnected={(ref) => {
                setChosenRef(ref);
                setSelection(new Set());
                setStep("select");
              }}
            />
          </CardContent>
        </Card>
      )}

      {step === "select" && (
        <Card>
          <CardHeader>
            <CardTitle className="text-base">
              {addSitesMode ? (login ? `Add sites from ${login.label}` : "Add sites from") : "Select sites to track"}
            </CardTitle>
            <p className="text-sm text-muted-foreground">
              {addSitesMode
                ? "Choose more sites from this account. The ones you already track stay as they are."
                : "Choose the sites you want on your overview. You can change this later in Settings."}
            </p>
          </CardHeader>
          <CardContent className="flex flex-col gap-3">
            {!discovery.data && !discovery.isError && (
              <div className="flex flex-col gap-2">
                <Skeleton className="h-6" />
                <Skeleton className="h-6" />
              </div>
            )}
            {discovery.isError && (
              <div role="alert" className="flex items-start gap-3 rounded-md border border-destructive/40 px-3 py-2 text-sm">
                <div className="flex-1">
                  <p className="text-destructive">{errorText(discovery.error, "Could not load the sites on this account.")}</p>
                  <p className="text-muted-foreground">
                    {addSitesMode ? "Remove this account in Settings → Accounts and connect it again." : "Go back and check the values you entered."}
                  </p>
                </div>
                <Button variant="outline" size="sm" onClick={() => void discovery.refetch()}>
                  Retry
                </Button>
              </div>
            )}
            {discovery.data && discovered.length === 0 && <p className="text-sm text-muted-foreground">No sites found on this account.</p>}
            {discovery.data && allTracked && (
              <p className="text-sm text-muted-foreground">Every site on this account is already on your overview. Nothing left to add.</p>
            )}
            {discovery.data && discovered.length > 0 && (
              <>
                {!allTracked && (
                  <div className="flex items-center gap-3 text-xs text-muted-foreground" aria-live="polite">
                    <span>
                      {selectedCount} of {addable.length} selected
                    </span>
                    {addable.length > 1 && (
                      <>
                        <button
                          type="button"
                          className="cursor-pointer text-primary hover:underline"
                          onClick={() => setSelection(new Set(addable.map((d) => d.providerSiteId)))}
                        >
                          Select all
                        </button>
                        <button type="button" className="cursor-pointer text-primary hover:underline" onClick={() => setSelection(new Set())}>
                          Clear all
                        </button>
                      </>
                    )}
                  </div>
                )}
                <ul className="flex flex-col divide-y divide-border rounded-lg border border-border">
                  {discovered.map((d) => {
                    const isTracked = tracked.has(d.providerSiteId);
                    return (
                      <li key={d.providerSiteId}>
                        <label className={cn("flex items-center gap-2 px-3 py-2 text-sm", !isTracked && "cursor-pointer")}>
                          <input
                            type="checkbox"
                            checked={isTracked || selection.has(d.providerSiteId)}
                            disabled={isTracked}
                            onChange={() => toggle(d.providerSiteId)}
                            className="accent-[var(--primary)]"
                          />
                          <span className={cn("min-w-0 flex-1 truncate", isTracked && "text-muted-foreground")}>{d.name}</span>
                          <span className="shrink-0 truncate text-xs text-muted-foreground">{isTracked ? "Already added" : d.domain}</span>
                        </label>
                      </li>
                    );
                  })}
                </ul>
              </>
            )}
            {stepError && (
              <div role="alert" className="flex items-center gap-3 rounded-md border border-destructive/40 px-3 py-2 text-sm text-destructive">
                <span className="flex-1">{stepError}</span>
                <Button variant="outline" size="sm" disabled={adding} onClick={() => void finish()}>
                  Retry
                </Button>
              </div>
            )}
            <div className="flex justify-end gap-2">
              <Button
                variant="outline"
                disabled={discard.isPending || (!addSitesMode && added.size > 0)}
                onClick={() => void secondary()}
              >
                {addSitesMode ? (allTracked ? "Done" : "Cancel") : "Back"}
              </Button>
              <Button disabled={selection.size === 0 || adding} onClick={() => void finish()}>
                {adding ? (
                  <>
                    <Loader2 className="motion-safe:animate-spin" aria-hidden="true" />
                    Adding sites…
                  </>
                ) : addSitesMode ? (
                  "Add sites"
                ) : (
                  "Finish"
                )}
              </Button>
            </div>
          </CardContent>
        </Card>
      )}

      {step === "done" && (
        <Card className="motion-enter">
          <CardHeader>
            <CardTitle className="text-base">You're all set</CardTitle>
            <p className="text-sm text-muted-foreground">Your sites are ready. Head to the overview to see them side by side.</p>
          </CardHeader>
          <CardContent className="flex justify-end">
            <Button onClick={() => void navigate("/")}>
              <Check aria-hidden="true" />
              Go to overview
            </Button>
          </CardContent>
        </Card>
      )}
    </div>
  );
}
