import { describe, expect, it } from "vitest";
import { answerRequest, windowHandlers } from "../appInvoke";
import { ADDON_OFF, cadRenderHandler } from "./handler";
import { ENGINES_MISSING, NOTHING_READ, render } from "./render";

const kNoCommand = {
  emit: async () => {},
  invokeByName: async () => {
    throw new Error("no command of that name here");
  },
};

describe("the window's cad_render command", () => {
  it("refuses while the add-on is off, before anything is loaded or read", async () => {
    let loads = 0;
    const handler = cadRenderHandler(
      () => false,
      async () => {
        loads++;
        return { render: async () => "drawn" };
      },
    );
    await expect(handler({ path: "/p/cube.stl", views: [] }) as Promise<unknown>).rejects.toThrow(ADDON_OFF);
    expect(loads).toBe(0);
    const on = cadRenderHandler(() => true, async () => ({ render: async (args) => ({ asked: args.path }) }));
    await expect(on({ path: "/p/cube.stl" }) as Promise<unknown>).resolves.toEqual({ asked: "/p/cube.stl" });
  });

  it("is one of the window's handlers, off by default", async () => {
    const request = { id: 4, cmd: "cad_render", args: { path: "/p/house.ifc", views: ["iso"] } };
    expect(await answerRequest(request, windowHandlers(() => null), kNoCommand)).toEqual({
      id: 4,
      ok: false,
      error: ADDON_OFF,
    });
  });

  it("asks for the engines first, and reads nothing without them", async () => {
    const read: string[] = [];
    const deps = (installed: boolean, readable: string[]) => ({
      enginesInstalled: async () => installed,
      readModel: async (path: string) => {
        read.push(path);
        if (path.endsWith(".bim.json"))
          return new TextEncoder().encode(
            JSON.stringify({ models: [{ discipline: "Architecture", path: "a.ifc" }, { discipline: "HVAC", path: "h.ifc" }] }),
          ).buffer as ArrayBuffer;
        if (!readable.includes(path)) throw `${path}: No such file or directory (os error 2)`;
        return new ArrayBuffer(0);
      },
    });
    for (const path of ["/p/house.ifc", "/p/box.stp", "/p/box.IGS", "/p/house.bim.json"])
      await expect(render({ path, views: ["iso"] }, deps(false, []))).rejects.toThrow(ENGINES_MISSING);
    expect(read).toEqual([]);
    await expect(render({ path: "/p/house.rvt", views: [] }, deps(true, ["/p/house.rvt"]))).rejects.toThrow("format");
    await expect(render({ path: "/p/notes.txt", views: [] }, deps(true, []))).rejects.toThrow("format");
    read.length = 0;
    await expect(render({ path: "/p/house.bim.json", views: [] }, deps(true, []))).rejects.toThrow(NOTHING_READ);
    expect(read).toEqual(["/p/house.bim.json", "/p/a.ifc", "/p/h.ifc"]);
    read.length = 0;
    await expect(
      render({ path: "/p/house.bim.json", views: [], hide: ["architecture", "hvac"] }, deps(true, ["/p/a.ifc"])),
    ).rejects.toThrow(NOTHING_READ);
    expect(read).toEqual(["/p/house.bim.json"]);
  });
});
