import { useEffect, useState, type ComponentType, type ReactNode } from "react";
import { Link, useSearchParams } from "../../shell/router";
import { Bell, Database, Plus, SlidersHorizontal, Trash2, Users } from "../../shell/components/icons";
import {
  useClearAllData,
  useCredentials,
  useDeleteCredential,
  useSendTestNotification,
  useSettings,
  useSites,
  useUpdateSettings,
} from "../../ipc/queries";
import type { CredentialSummary, SettingsPatch } from "../../ipc/schemas";
import { errorText, providerLabel } from "../../lib/format";
import { readAppVersion } from "../../lib/shell";
import {
  Badge,
  Button,
  buttonVariants,
  Card,
  CardContent,
  CardHeader,
  CardTitle,
  Logo,
  Separator,
  Skeleton,
  Tabs,
  TabsContent,
  TabsList,
  TabsTrigger,
} from "../../shell/components/ui";
import { ProviderIcon } from "../../shell/components/ProviderIcon";
import { cn } from "../../shell/components/cn";
import { SaveStatus, SegmentedSetting } from "./SegmentedSetting";
import { generalRows, notificationKindRows, notificationsSwitch, type SettingRow } from "./rows";

interface SettingsTab {
  id: string;
  label: string;
  icon: ComponentType<{ className?: string }>;
  title: string;
  description: string;
  render: () => ReactNode;
  destructive?: boolean;
}

export const settingsTabs: SettingsTab[] = [
  {
    id: "accounts",
    label: "Accounts",
    icon: Users,
    title: "Accounts",
    description: "Providers connected on this computer, and the sites they can see.",
    render: () => <AccountsTab />,
  },
  {
    id: "general",
    label: "General",
    icon: SlidersHorizontal,
    title: "General",
    description: "How often the overview refreshes, how it looks, and what leaves this machine.",
    render: () => <GeneralTab />,
  },
  {
    id: "notifications",
    label: "Notifications",
    icon: Bell,
    title: "Notifications",
    description: "Native alerts, detected in the background so they fire with this window closed.",
    render: () => <NotificationsTab />,
  },
  {
    id: "data",
    label: "Data",
    icon: Database,
    title: "Danger zone",
    description: "Everything stored locally, and how to erase it.",
    render: () => <DataTab />,
    destructive: true,
  },
];

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

export function SettingsPage() {
  const [params, setParams] = useSearchParams();
  const tab = settingsTabs.find((t) => t.id === params.get("tab")) ?? settingsTabs[0];
  const [version, setVersion] = useState<string | null>(null);

  useEffect(() => {
    let gone = false;
    readAppVersion().then(
      (v) => {
        if (!gone) setVersion(v);
      },
      (e) => console.warn("could not read the app version", e),
    );
    return () => {
      gone = true;
    };
  }, []);

  return (
    <div className="mx-auto flex w-full max-w-[42rem] flex-col gap-4 p-4">
      <div>
        <h1 className="text-lg font-semibold">Settings</h1>
        <p className="text-sm text-muted-foreground">Manage connected providers and the small set of preferences that shape your overview.</p>
      </div>
      <Tabs value={tab.id} onValueChange={(id) => setParams({ tab: id }, { replace: true })} className="gap-4">
        <TabsList>
          {settingsTabs.map((t) => (
            <TabsTrigger key={t.id} value={t.id}>
              <t.icon className="size-3.5" />
              {t.label}
            </TabsTrigger>
          ))}
        </TabsList>
        {settingsTabs.map((t) => (
          <TabsContent key={t.id} value={t.id}>
            <Card className={cn(t.destructive && "border-destructive/40")} data-testid="settings-card">
              <CardHeader>
                <CardTitle className={cn(t.destructive && "text-destructive")}>{t.title}</CardTitle>
                <p className="text-xs text-muted-foreground">{t.description}</p>
              </CardHeader>
              <CardContent>{t.render()}</CardContent>
            </Card>
          </TabsContent>
        ))}
      </Tabs>
      <footer className="flex items-center gap-2 border-t border-border pt-3 text-2xs text-muted-foreground">
        <Logo size={24} />
        <span className="tabular-nums" data-testid="version-footer">
          Glimmerdash{version !== null && ` ${version}`}
        </span>
      </footer>
    </div>
  );
}

// Once the settings cannot be read at all (a stored document the program cannot read), the
// reason is shown under the placeholders, so the user knows to go to the Data tab.
function SettingsSkeleton({ failure }: { failure?: unknown }) {
  return (
    <div className="flex flex-col gap-3">
      <Skeleton className="h-8 w-full" />
      <Skeleton className="h-8 w-full" />
      <Skeleton className="h-8 w-full" />
      {failure != null && (
        <p role="alert" className="text-xs text-destructive">
          {errorText(failure, "Could not read your settings.")}
        </p>
      )}
    </div>
  );
}

function useSave() {
  const update = useUpdateSettings();
  return {
    save: (patch: SettingsPatch) => update.mutate(patch),
    status: <SaveStatus error={update.isError ? update.error : null} saved={update.isSuccess} />,
  };
}

function Rows({ rows, onPatch }: { rows: SettingRow[]; onPatch: (p: SettingsPatch) => void }) {
  const settings = useSettings().data!;
  return (
    <>
      {rows.map((r) => (
        <SegmentedSetting
          key={r.label}
          label={r.label}
          hint={r.hint}
          options={r.options}
          selected={r.selected(settings)}
          describe={r.describe}
          onSelect={(v) => onPatch(r.patch(v))}
        />
      ))}
    </>
  );
}

function GeneralTab() {
  const settings = useSettings();
  const { save, status } = useSave();
  if (!settings.data) return <SettingsSkeleton failure={settings.isError ? settings.error : undefined} />;
  return (
    <div className="flex flex-col gap-4">
      <Rows rows={generalRows} onPatch={save} />
      {status}
    </div>
  );
}

function NotificationsTab() {
  const settings = useSettings();
  const { save, status } = useSave();
  const test = useSendTestNotification();
  if (!settings.data) return <SettingsSkeleton failure={settings.isError ? settings.error : undefined} />;
  return (
    <div className="flex flex-col gap-4">
      <Rows rows={[notificationsSwitch]} onPatch={save} />
      {settings.data.notificationsEnabled && <Rows rows={notificationKindRows} onPatch={save} />}
      {status}
      <div className="flex flex-col items-start gap-2 border-t border-border pt-3">
        <Button variant="outline" size="sm" disabled={test.isPending} onClick={() => test.mutate()}>
          {test.isPending ? "Sending…" : "Send a test notification"}
        </Button>
        <p className="text-xs text-muted-foreground" data-testid="test-notification-note">
          {test.isError
            ? `Could not show the notification: ${errorText(test.error, "no reason given")}. Check that notifications are allowed for Glimmerdash in your system's notification settings.`
            : test.isSuccess
              ? "Sent. Your system may file it straight into its notification centre without showing a banner, especially while this window is in front — look there first. If it is not there either, check that notifications are allowed for Glimmerdash in your system's notification settings."
              : "Sends one notification now, whatever the settings above say."}
        </p>
      </div>
    </div>
  );
}

function AccountsTab() {
  const credentials = useCredentials();
  const sites = useSites();
  const remove = useDeleteCredential();
  const [confirming, setConfirming] = useState<string | null>(null);

  const siteCount = (c: CredentialSummary) => (sites.data ?? []).filter((s) => s.credentials === c.ref).length;

  return (
    <div className="flex flex-col gap-3">
      {credentials.isPending && <Skeleton className="h-10 w-full" />}
      {credentials.data && credentials.data.length === 0 && <p className="text-sm text-muted-foreground">No accounts connected yet.</p>}
      {credentials.data && credentials.data.length > 0 && (
        <ul className="flex flex-col divide-y divide-border">
          {credentials.data.map((c) => {
            const n = siteCount(c);
            const s = n === 1 ? "" : "s";
            return (
              // Wraps rather than squeezing the name when the row's actions need the room.
              <li key={c.ref} className="flex flex-wrap items-center gap-2 py-2" data-testid="account-row">
                <span className="min-w-0 truncate text-sm font-medium">{c.label}</span>
                <Badge variant="outline" size="sm">
                  <ProviderIcon provider={c.provider} className="size-3" />
                  {providerLabel(c.provider) ?? c.provider}
                </Badge>
                <Badge variant="outline" size="sm">
                  {n} site{s}
                </Badge>
                <span className="ml-auto flex shrink-0 items-center gap-1">
                  {confirming === c.ref ? (
                    <>
                      <span className="text-xs">Remove account? Its saved login is deleted.</span>
                      <Button
                        variant="destructive"
                        size="sm"
                        disabled={remove.isPending}
                        onClick={() => remove.mutate(c.ref, { onSuccess: () => setConfirming(null) })}
                      >
                        {remove.isPending ? "Removing…" : "Remove"}
                      </Button>
                      <Button variant="ghost" size="sm" disabled={remove.isPending} onClick={() => setConfirming(null)}>
                        Cancel
                      </Button>
                    </>
                  ) : (
                    <>
                      <Link
                        to={`/onboarding?credential=${encodeURIComponent(c.ref)}`}
                        className={buttonVariants({ variant: "ghost", size: "sm" })}
                      >
                        Add sites
                      </Link>
                      <Button
                        variant="ghost"
                        size="icon"
                        className="size-7 text-destructive"
                        disabled={n > 0}
                        aria-label={n > 0 ? `Cannot remove ${c.label}: ${n} site${s} still use it` : `Remove ${c.label}`}
                        title={n > 0 ? `Remove this account's ${n} site${s} first.` : "Remove account"}
                        onClick={() => setConfirming(c.ref)}
                      >
                        <Trash2 className="size-3.5" />
                      </Button>
                    </>
                  )}
                </span>
              </li>
            );
          })}
        </ul>
      )}
      {remove.isError && (
        <p role="alert" aria-live="assertive" className="text-xs text-destructive">
          {errorText(remove.error, "Could not remove this account. Try again.")}
        </p>
      )}
      {remove.isSuccess && (
        <p role="status" className="text-xs text-success">
          Account removed.
        </p>
      )}
      <Separator />
      <div className="flex items-center gap-3">
        <p className="flex-1 text-sm text-muted-foreground">Connect an account to add the sites it can see.</p>
        <Link to="/onboarding" className={buttonVariants({ size: "sm" })}>
          <Plus aria-hidden="true" />
          Connect an account
        </Link>
      </div>
    </div>
  );
}

function DataTab() {
  const sites = useSites();
  const credentials = useCredentials();
  const clear = useClearAllData();
  const [open, setOpen] = useState(false);
  const n = sites.data?.length ?? 0;
  const m = credentials.data?.length ?? 0;
  return (
    <div className="flex flex-col gap-3">
      <p className="text-sm text-muted-foreground">
        Delete everything Glimmerdash has stored on this computer: connected accounts, tracked sites, cached stats, and your preferences. Your analytics
        accounts themselves are not touched, but you will need to connect them again.
      </p>
      {!open ? (
        <Button variant="destructive" className="w-fit" onClick={() => setOpen(true)}>
          Delete all data
        </Button>
      ) : (
        <div className="flex flex-col gap-2 rounded-lg border border-destructive/40 p-3">
          <p className="text-sm font-medium">
            Permanently delete {plural(n, "site")} and {plural(m, "account")}?
          </p>
          <p className="text-xs text-muted-foreground">This cannot be undone. Saved logins are deleted, so you will connect those accounts again.</p>
          <div className="flex gap-2">
            <Button variant="destructive" size="sm" disabled={clear.isPending} onClick={() => clear.mutate(undefined, { onSuccess: () => setOpen(false) })}>
              {clear.isPending ? "Deleting…" : "Yes, delete everything"}
            </Button>
            <Button variant="ghost" size="sm" disabled={clear.isPending} onClick={() => setOpen(false)}>
              Cancel
            </Button>
          </div>
        </div>
      )}
      {clear.isError && (
        <p role="alert" aria-live="assertive" className="text-xs text-destructive">
          {errorText(clear.error, "Could not delete your local data. Try again.")}
        </p>
      )}
      {clear.isSuccess && (
        <p role="status" className="text-xs text-muted-foreground">
          All local data deleted. Connect an account from the Accounts tab to start again.
        </p>
      )}
    </div>
  );
}
