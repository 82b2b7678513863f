// The window's copy of the approval settings, sent to the backend once at
// start and again with every change.
import { kApprovalSettingsKey, readApprovalSettings, syncSettingsChanged, type ApprovalSettings } from "./approvals";

const storage = () => (typeof localStorage === "undefined" ? null : localStorage);

export const approvalSettings = $state(readApprovalSettings(storage()?.getItem(kApprovalSettingsKey) ?? null));
export const approvalSync = $state({ error: null as string | null });

function send(): Promise<void> {
  return syncSettingsChanged({ ...approvalSettings }).then(
    () => void (approvalSync.error = null),
    (err) => void (approvalSync.error = String(err)),
  );
}

let sent = false;
export function startApprovalSettings(): void {
  if (sent) return;
  sent = true;
  void send();
}

export function changeApprovalSettings(change: Partial<ApprovalSettings>): Promise<void> {
  Object.assign(approvalSettings, change);
  storage()?.setItem(kApprovalSettingsKey, JSON.stringify(approvalSettings));
  return send();
}
