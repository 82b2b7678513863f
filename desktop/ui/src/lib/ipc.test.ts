import { afterEach, describe, expect, it, vi } from "vitest";
import { MAX_BODY_BYTES, deliver, emit, emitTo, installEventHook, invoke, listen } from "./ipc";

type Sent = { url: string; method: string; headers: Record<string, string>; body: unknown };

// A fetch that records the request and answers with `status` and `body`.
function answerWith(status: number, body: string): Sent[] {
  const sent: Sent[] = [];
  vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
    sent.push({
      url,
      method: init.method ?? "GET",
      headers: init.headers as Record<string, string>,
      body: init.body,
    });
    return new Response(body, { status });
  });
  return sent;
}

describe("invoke", () => {
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it("posts JSON arguments with the page's key to the command's address", async () => {
    vi.stubGlobal("__TRELVIN_IPC_KEY__", "k3y");
    const sent = answerWith(200, '{"tab":{"tokens":0}}');
    await expect(invoke("spend_caps", { sinceMs: 5 })).resolves.toEqual({ tab: { tokens: 0 } });
    expect(sent).toEqual([
      {
        url: "ipc://localhost/spend_caps",
        method: "POST",
        headers: { "Trelvin-Ipc-Key": "k3y", "Content-Type": "application/json" },
        body: '{"sinceMs":5}',
      },
    ]);
  });

  it("encodes names that are not plain words and resolves null for null", async () => {
    const sent = answerWith(200, "null");
    await expect(invoke("plugin:dialog|open")).resolves.toBeNull();
    expect(sent[0].url).toBe("ipc://localhost/plugin%3Adialog%7Copen");
    expect(sent[0].body).toBe("{}");
  });

  it("rejects with the error text itself", async () => {
    answerWith(400, '"Command Send_prompt not found"');
    await expect(invoke("Send_prompt")).rejects.toBe("Command Send_prompt not found");
    answerWith(500, "the request was dropped");
    await expect(invoke("spend_caps")).rejects.toBe("the request was dropped");
  });

  it("refuses a body over the backend's bound without sending it", async () => {
    const sent = answerWith(200, "null");
    await expect(invoke("export_clip", new Uint8Array(MAX_BODY_BYTES + 1))).rejects.toBe(
      "A call's body is limited to 128 MiB.",
    );
    await expect(invoke("write_workspace_file", { content: "x".repeat(MAX_BODY_BYTES) })).rejects.toBe(
      "A call's body is limited to 128 MiB.",
    );
    expect(sent).toEqual([]);
    await invoke("export_clip", new Uint8Array(MAX_BODY_BYTES));
    expect(sent.length).toBe(1);
  });

  it("sends bytes as they are, with the caller's headers", async () => {
    const sent = answerWith(200, "null");
    const bytes = new Uint8Array([0, 1, 255]);
    await invoke("export_clip", bytes, { headers: { "X-Clip-Name": "a.png" } });
    expect(sent[0].body).toBe(bytes);
    expect(sent[0].headers["Content-Type"]).toBe("application/octet-stream");
    expect(sent[0].headers["X-Clip-Name"]).toBe("a.png");
  });

  it("resolves a raw bytes answer as an ArrayBuffer", async () => {
    vi.stubGlobal(
      "fetch",
      async () =>
        new Response(new Uint8Array([0, 123, 255]), {
          status: 200,
          headers: { "Content-Type": "application/octet-stream" },
        }),
    );
    const value = await invoke<ArrayBuffer>("cad_read_model", { path: "m.stl" });
    expect(value).toBeInstanceOf(ArrayBuffer);
    expect([...new Uint8Array(value)]).toEqual([0, 123, 255]);
    answerWith(200, "[0,123]");
    await expect(invoke("cad_addon_status")).resolves.toEqual([0, 123]);
  });

  it("emits events through the event plugin", async () => {
    const sent = answerWith(200, "null");
    await emit("manager", { busy: 2 });
    await emitTo("office", "ping");
    expect(sent.map((s) => [s.url, s.body])).toEqual([
      ["ipc://localhost/plugin%3Aevent%7Cemit", '{"event":"manager","payload":{"busy":2}}'],
      ["ipc://localhost/plugin%3Aevent%7Cemit_to", '{"target":"office","event":"ping","payload":null}'],
    ]);
  });
});

describe("event delivery", () => {
  it("hands each event of a batch to its listeners in order", () => {
    const seen: unknown[] = [];
    const offA = listen("a", (p) => seen.push(["a", p]));
    const offB = listen("b", (p) => seen.push(["b", p]));
    deliver([
      { event: "a", payload: 1 },
      { event: "b", payload: 2 },
      { event: "c", payload: 3 },
      { event: "a", payload: 4 },
    ]);
    expect(seen).toEqual([
      ["a", 1],
      ["b", 2],
      ["a", 4],
    ]);
    offA();
    offB();
  });

  it("stops delivering after unlisten and survives a failing listener", () => {
    const good = vi.fn();
    const off = listen("x", () => {
      throw new Error("boom");
    });
    const offGood = listen("x", good);
    vi.spyOn(console, "error").mockImplementation(() => {});
    deliver([{ event: "x", payload: "p" }]);
    expect(good).toHaveBeenCalledWith("p");
    offGood();
    deliver([{ event: "x", payload: "q" }]);
    expect(good).toHaveBeenCalledTimes(1);
    off();
  });

  it("delivers batches that arrived before the hook was installed", () => {
    const got: unknown[] = [];
    const off = listen("early", (p) => got.push(p));
    const fakeWindow = { __TRELVIN_PENDING__: [{ event: "early", payload: 7 }] } as unknown as Window;
    installEventHook(fakeWindow);
    expect(got).toEqual([7]);
    expect(fakeWindow.__TRELVIN_PENDING__).toBeUndefined();
    expect(typeof fakeWindow.__TRELVIN_EVENTS__).toBe("function");
    off();
  });
});
