import { afterEach, describe, expect, it, vi } from "vitest";
import { readApprovalSettings, syncSettingsChanged } from "./approvals";
import { commandRows } from "../api/rows.testing";

afterEach(() => vi.unstubAllGlobals());

describe("the stored approval settings", () => {
  it.each([
    [null, false, "beyond"],
    ["not json", false, "beyond"],
    ["[true]", false, "beyond"],
    ['{"parentApprovals":"true","parentApprovalScope":"OWN"}', false, "beyond"],
    ['{"parentApprovals":true}', true, "beyond"],
    ['{"parentApprovals":true,"parentApprovalScope":"own"}', true, "own"],
  ])("%j reads as on %s, scope %s", (stored, on, scope) => {
    expect(readApprovalSettings(stored)).toEqual({ parentApprovals: on, parentApprovalScope: scope });
  });

  it("reach the backend as the body its row reads", async () => {
    const calls: { url: string; body: Record<string, unknown> }[] = [];
    vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
      calls.push({ url, body: JSON.parse(String(init.body)) });
      return { ok: true, text: async () => "null" } as Response;
    });
    await syncSettingsChanged({ parentApprovals: true, parentApprovalScope: "own" });
    expect(calls[0].url).toBe("ipc://localhost/sync_settings_changed");
    expect(Object.keys(calls[0].body)).toEqual(commandRows().get("sync_settings_changed"));
    expect(calls[0].body.body).toEqual({ parentApprovals: true, parentApprovalScope: "own" });
  });
});
