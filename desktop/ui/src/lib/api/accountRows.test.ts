// The account commands send the arguments their rows read; the sign-in page
// is a link only where the backend would open it.
import { afterEach, describe, expect, it, vi } from "vitest";
import * as account from "./account";
import { commandRows } from "./rows.testing";

afterEach(() => vi.unstubAllGlobals());

const rows = commandRows();

describe("the account commands", () => {
  it.each([
    ["login", () => account.login()],
    ["signed_in", () => account.signedIn()],
    ["account_profile", () => account.accountProfile()],
    ["email_unconfirmed", () => account.emailUnconfirmed(true)],
    ["resend_confirmation", () => account.resendConfirmation()],
  ])("%s sends exactly the arguments its row reads", async (command, call) => {
    const calls: { command: string; body: Record<string, unknown> }[] = [];
    vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
      calls.push({ command: decodeURIComponent(url.replace("ipc://localhost/", "")), body: JSON.parse(String(init.body)) });
      return { ok: true, text: async () => "null" } as Response;
    });
    await call();
    expect(calls.map((c) => c.command)).toEqual([command]);
    expect(rows.has(command)).toBe(true);
    expect(Object.keys(calls[0].body).sort()).toEqual([...(rows.get(command) ?? [])].sort());
  });
});

describe("the sign-in page", () => {
  it.each([
    ["https://login.example.com/authorize?client_id=a", true],
    ["http://127.0.0.1:8080/authorize", true],
    ["http://localhost/authorize", true],
    ["http://[::1]:9/a", true],
    ["http://login.example.com/authorize", false],
    ["file:///etc/passwd", false],
    ["javascript:alert(1)", false],
    ["not a url", false],
  ])("%s is a link: %s", (url, link) => {
    expect(account.signInPageIsLink(url)).toBe(link);
  });
});
