// The person's two settings for tabs that agents open: whether the opening
// agent decides their held calls, and how far. Kept in the window's storage
// and handed to the backend at start and after each change.
import { invoke } from "../ipc";

export type ParentScope = "own" | "beyond";
export type ApprovalSettings = { parentApprovals: boolean; parentApprovalScope: ParentScope };

export const kApprovalSettingsKey = "trelvin.approvalSettings";
// As the backend starts: off, and beyond the parent's own level.
export const kDefaultApprovalSettings: ApprovalSettings = { parentApprovals: false, parentApprovalScope: "beyond" };

// Stored text is read defensively: anything unreadable is the default.
export function readApprovalSettings(stored: string | null): ApprovalSettings {
  try {
    const v = JSON.parse(stored ?? "null") as Partial<ApprovalSettings> | null;
    if (typeof v !== "object" || v === null) return { ...kDefaultApprovalSettings };
    return {
      parentApprovals: v.parentApprovals === true,
      parentApprovalScope: v.parentApprovalScope === "own" ? "own" : "beyond",
    };
  } catch {
    return { ...kDefaultApprovalSettings };
  }
}

export const syncSettingsChanged = (body: Record<string, unknown>) => invoke<unknown>("sync_settings_changed", { body });
