// The CAD add-on's commands send the arguments their rows read.
import { afterEach, describe, expect, it, vi } from "vitest";
import * as cad from "./cad";
import { commandRows } from "./rows.testing";

afterEach(() => vi.unstubAllGlobals());

const rows = commandRows();

describe("the commands of the CAD add-on", () => {
  it.each([
    ["cad_addon_status", () => cad.cadAddonStatus()],
    ["cad_addon_install", () => cad.cadAddonInstall()],
    ["cad_addon_remove", () => cad.cadAddonRemove()],
    ["cad_read_model", () => cad.cadReadModel("site.ifc")],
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
