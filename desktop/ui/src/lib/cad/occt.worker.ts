// The add-on's STEP engine (occt-import-js) runs here, away from the page:
// its bindings build functions from text, which the page's policy forbids.
// A classic worker, so the engine's script loads with importScripts.
declare function importScripts(...urls: string[]): void;

const kBase = "cadaddon://localhost/";

type OcctMesh = {
  name?: string;
  color?: [number, number, number];
  attributes: { position: { array: ArrayLike<number> }; normal?: { array: ArrayLike<number> } };
  index?: { array: ArrayLike<number> };
};
type Occt = {
  ReadStepFile(bytes: Uint8Array, params: unknown): { success: boolean; meshes: OcctMesh[] };
  ReadIgesFile(bytes: Uint8Array, params: unknown): { success: boolean; meshes: OcctMesh[] };
};

let engine: Promise<Occt> | null = null;

function load(): Promise<Occt> {
  importScripts(kBase + "occt-import-js.js");
  const factory = (self as unknown as { occtimportjs?: (m: object) => Promise<Occt> }).occtimportjs;
  if (!factory) throw new Error("the STEP engine did not load");
  return factory({ locateFile: (file: string) => kBase + file });
}

self.onmessage = async (e: MessageEvent<{ kind: "step" | "iges"; bytes: ArrayBuffer }>) => {
  try {
    engine ??= load();
    const occt = await engine;
    const data = new Uint8Array(e.data.bytes);
    const result = e.data.kind === "step" ? occt.ReadStepFile(data, null) : occt.ReadIgesFile(data, null);
    if (!result?.success) throw new Error(`the ${e.data.kind === "step" ? "STEP" : "IGES"} file could not be read`);
    const transfer: ArrayBuffer[] = [];
    const meshes = result.meshes.map((m) => {
      const position = Float32Array.from(m.attributes.position.array);
      const normal = m.attributes.normal ? Float32Array.from(m.attributes.normal.array) : null;
      const index = m.index ? Uint32Array.from(m.index.array) : null;
      for (const a of [position, normal, index]) if (a) transfer.push(a.buffer as ArrayBuffer);
      return { name: m.name ?? "", color: m.color ?? null, position, normal, index };
    });
    postMessage({ ok: true, meshes }, { transfer });
  } catch (err) {
    engine = null;
    postMessage({ ok: false, error: err instanceof Error ? err.message : String(err) });
  }
};
