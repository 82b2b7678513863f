// The window's copy of the approval settings, sent to the backend once at
// start and again with every change, together with the window's own
// settings (one body holds both, so neither resets the other).
import { kApprovalSettingsKey, readApprovalSettings, syncSettingsChanged, type ApprovalSettings } from "./approvals";
import { syncBody } from "../appControl/apply";
import { uiSettings } from "../appControl/page.svelte";

const storage = () => (typeof localStorage === "undefined" ? null : localStorage);

export const approvalSettings = $state(readApprovalSettings(storage()?.getItem(kApprovalSettingsKey) ?? null));
export const approvalSync = $state({ error: null as string | null });

// One send at a time, the latest settings last: two changes in quick
// succession never leave the backend with the older one.
let inFlight: Promise<void> | null = null;
let again = false;

function sendOnce(): Promise<void> {
  return syncSettingsChanged(syncBody(uiSettings.values, { ...approvalSettings })).then(
    () => void (approvalSync.error = null),
    (err) => void (approvalSync.error = String(err)),
  );
}

export function sendSettings(): Promise<void> {
  if (inFlight) {
    again = true;
    return inFlight;
  }
  const run = async () => {
    do {
      again = false;
      await sendOnce();
    } while (again);
    inFlight = null;
  };
  inFlight = run();
  return inFlight;
}

let sent = false;
export function startApprovalSettings(): void {
  if (sent) return;
  sent = true;
  void sendSettings();
}

export function changeApprovalSettings(change: Partial<ApprovalSettings>): Promise<void> {
  Object.assign(approvalSettings, change);
  storage()?.setItem(kApprovalSettingsKey, JSON.stringify(approvalSettings));
  return sendSettings();
}
