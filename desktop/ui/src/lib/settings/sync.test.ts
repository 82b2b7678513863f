// @vitest-environment jsdom
// The settings the window hands the backend: one body with its own
// settings and the approval switches, sent one at a time, the latest last.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

type Pending = { body: Record<string, unknown>; answer: () => void };
let sent: Pending[] = [];

beforeEach(() => {
  sent = [];
  localStorage.clear();
  vi.stubGlobal("fetch", (url: string, init: RequestInit) => {
    expect(decodeURIComponent(url.replace("ipc://localhost/", ""))).toBe("sync_settings_changed");
    return new Promise((resolve) => {
      sent.push({
        body: JSON.parse(String(init.body)).body,
        answer: () => resolve({ ok: true, text: async () => "null" } as Response),
      });
    });
  });
  vi.resetModules();
});

afterEach(() => vi.unstubAllGlobals());

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("the settings sent to the backend", () => {
  it("waits for the send in flight, then sends the latest once", async () => {
    const { uiSettings } = await import("../appControl/page.svelte");
    const { sendSettings, changeApprovalSettings } = await import("./approvals.svelte");
    void sendSettings();
    uiSettings.set("mode", "dark");
    void sendSettings();
    uiSettings.set("fontSize", 16);
    const last = changeApprovalSettings({ parentApprovals: true });
    await settle();
    expect(sent).toHaveLength(1);
    sent[0].answer();
    await settle();
    expect(sent).toHaveLength(2);
    expect(sent[1].body).toMatchObject({ mode: "dark", fontSize: 16, parentApprovals: true, parentApprovalScope: "beyond" });
    sent[1].answer();
    await last;
    expect(sent).toHaveLength(2);
  });
});
