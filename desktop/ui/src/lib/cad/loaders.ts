// The CAD viewer's model loaders: a file's kind from its name, and its bytes
// turned into a three.js group (Y up, north −z). STEP, IGES and IFC come
// through the add-on's engines, loaded from the cadaddon scheme; every mesh
// of an IFC model carries its element's type, name and GlobalId.
import * as THREE from "three";

export type Kind =
  | "stl" | "3mf" | "obj" | "gltf" | "glb" | "dxf" | "dwg" | "step" | "iges" | "ifc" | "rvt" | "federation";

const kKinds: [string, Kind][] = [
  [".bim.json", "federation"],
  [".stl", "stl"], [".3mf", "3mf"], [".obj", "obj"], [".gltf", "gltf"], [".glb", "glb"],
  [".dxf", "dxf"], [".dwg", "dwg"], [".step", "step"], [".stp", "step"], [".iges", "iges"], [".igs", "iges"],
  [".ifc", "ifc"], [".rvt", "rvt"], [".rfa", "rvt"],
];

// Null for a file the viewer knows nothing of.
export function kindOf(path: string): Kind | null {
  const name = path.trim().toLowerCase();
  for (const [ending, kind] of kKinds) if (name.endsWith(ending)) return kind;
  return null;
}

export const needsEngines = (kind: Kind) => kind === "step" || kind === "iges" || kind === "ifc" || kind === "federation";

// What a mesh of an IFC model carries in its userData.
export type ElementData = { ifcType: string; name: string; globalId: string };

export const ADDON_BASE = "cadaddon://localhost/";

const kDefaultColor = 0xb8c0c8;
const surface = (color: THREE.ColorRepresentation = kDefaultColor, opacity = 1) =>
  new THREE.MeshStandardMaterial({
    color,
    roughness: 0.85,
    metalness: 0,
    side: THREE.DoubleSide,
    transparent: opacity < 1,
    opacity,
  });

function meshOf(geometry: THREE.BufferGeometry, material: THREE.Material): THREE.Mesh {
  if (!geometry.getAttribute("normal")) geometry.computeVertexNormals();
  return new THREE.Mesh(geometry, material);
}

export async function loadModel(kind: Kind, bytes: ArrayBuffer): Promise<THREE.Group> {
  switch (kind) {
    case "stl": {
      const { STLLoader } = await import("three/examples/jsm/loaders/STLLoader.js");
      const group = new THREE.Group();
      group.add(meshOf(new STLLoader().parse(bytes), surface()));
      return group;
    }
    case "obj": {
      const { OBJLoader } = await import("three/examples/jsm/loaders/OBJLoader.js");
      return new OBJLoader().parse(new TextDecoder().decode(bytes));
    }
    case "3mf": {
      const { ThreeMFLoader } = await import("three/examples/jsm/loaders/3MFLoader.js");
      return new ThreeMFLoader().parse(bytes);
    }
    case "gltf":
    case "glb": {
      const { GLTFLoader } = await import("three/examples/jsm/loaders/GLTFLoader.js");
      const gltf = await new GLTFLoader().parseAsync(kind === "gltf" ? packedGltf(bytes) : bytes, "");
      const group = new THREE.Group();
      group.add(gltf.scene);
      return group;
    }
    case "dxf":
    case "dwg":
      return drawing(new TextDecoder().decode(bytes));
    case "step":
    case "iges":
      return occtModel(kind, bytes);
    case "ifc":
      return ifcModel(bytes);
    default:
      throw new Error("format");
  }
}

// ---- glTF ---------------------------------------------------------------------

const kGlbMagic = 0x46546c67;
const kJsonChunk = 0x4e4f534a;
const kBinChunk = 0x004e4942;
const pad4 = (n: number) => (n + 3) & ~3;

function dataUriBytes(uri: string): Uint8Array {
  const m = /^data:[^,]*;base64,(.*)$/s.exec(uri);
  if (!m) throw new Error("the glTF file keeps its buffers in other files: give a .glb or embedded buffers");
  const raw = atob(m[1]);
  const out = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
  return out;
}

// A .gltf with its buffers as data URIs, repacked as one binary glTF: the
// page may not fetch data URIs, and the loader reads a GLB's buffer in place.
export function packedGltf(bytes: ArrayBuffer): ArrayBuffer {
  const doc = JSON.parse(new TextDecoder().decode(bytes)) as {
    buffers?: { uri?: string; byteLength: number }[];
    bufferViews?: { buffer: number; byteOffset?: number }[];
  };
  const parts = (doc.buffers ?? []).map((b) => dataUriBytes(b.uri ?? ""));
  const starts: number[] = [];
  let total = 0;
  for (const part of parts) {
    starts.push(total);
    total = pad4(total + part.length);
  }
  const bin = new Uint8Array(total);
  parts.forEach((part, i) => bin.set(part, starts[i]));
  for (const view of doc.bufferViews ?? []) {
    view.byteOffset = (view.byteOffset ?? 0) + (starts[view.buffer] ?? 0);
    view.buffer = 0;
  }
  if (parts.length > 0) doc.buffers = [{ byteLength: total }];
  const json = new TextEncoder().encode(JSON.stringify(doc));
  const jsonLength = pad4(json.length);
  const length = 12 + 8 + jsonLength + (parts.length > 0 ? 8 + total : 0);
  const out = new ArrayBuffer(length);
  const view = new DataView(out);
  const u8 = new Uint8Array(out);
  view.setUint32(0, kGlbMagic, true);
  view.setUint32(4, 2, true);
  view.setUint32(8, length, true);
  view.setUint32(12, jsonLength, true);
  view.setUint32(16, kJsonChunk, true);
  u8.fill(0x20, 20, 20 + jsonLength);
  u8.set(json, 20);
  if (parts.length > 0) {
    view.setUint32(20 + jsonLength, total, true);
    view.setUint32(24 + jsonLength, kBinChunk, true);
    u8.set(bin, 28 + jsonLength);
  }
  return out;
}

// ---- Drawings ---------------------------------------------------------------

type Point = { x: number; y: number; z?: number };
type DxfEntity = {
  type: string;
  vertices?: Point[];
  shape?: boolean;
  center?: Point;
  radius?: number;
  startAngle?: number;
  endAngle?: number;
};

// Segments per full turn of an arc or circle.
const kArcSteps = 64;

// A drawing's plan (x east, y north) laid on the viewer's ground.
const onGround = (p: Point, out: number[]) => out.push(p.x, p.z ?? 0, -p.y);

// Lines, polylines, arcs and circles become line segments; the rest of a
// drawing (text, hatches, blocks) is left out.
export async function drawing(text: string): Promise<THREE.Group> {
  const { default: DxfParser } = await import("dxf-parser");
  const parsed = new DxfParser().parseSync(text) as { entities?: DxfEntity[] } | null;
  const points: number[] = [];
  const finite = (p: Point | undefined): p is Point => !!p && Number.isFinite(p.x) && Number.isFinite(p.y);
  const segment = (a: Point, b: Point) => {
    onGround(a, points);
    onGround(b, points);
  };
  for (const entity of parsed?.entities ?? []) {
    const v = (entity.vertices ?? []).filter(finite);
    if (entity.type === "LINE" || entity.type === "LWPOLYLINE" || entity.type === "POLYLINE") {
      for (let i = 1; i < v.length; i++) segment(v[i - 1], v[i]);
      if (entity.shape && v.length > 2) segment(v[v.length - 1], v[0]);
    } else if ((entity.type === "ARC" || entity.type === "CIRCLE") && finite(entity.center)) {
      const r = entity.radius ?? 0;
      if (!(Number.isFinite(r) && r > 0)) continue;
      const start = entity.type === "ARC" ? (entity.startAngle ?? 0) : 0;
      let sweep = entity.type === "ARC" ? (entity.endAngle ?? 0) - start : 2 * Math.PI;
      if (sweep <= 0) sweep += 2 * Math.PI;
      const steps = Math.max(2, Math.ceil((kArcSteps * sweep) / (2 * Math.PI)));
      const c = entity.center;
      const at = (t: number): Point => ({ x: c.x + r * Math.cos(t), y: c.y + r * Math.sin(t), z: c.z });
      for (let i = 1; i <= steps; i++) segment(at(start + (sweep * (i - 1)) / steps), at(start + (sweep * i) / steps));
    }
  }
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute("position", new THREE.Float32BufferAttribute(points, 3));
  const group = new THREE.Group();
  group.add(new THREE.LineSegments(geometry, new THREE.LineBasicMaterial({ color: 0x1d2a36 })));
  return group;
}

// ---- The add-on's engines ---------------------------------------------------

type OcctPart = {
  name: string;
  color: [number, number, number] | null;
  position: Float32Array;
  normal: Float32Array | null;
  index: Uint32Array | null;
};
type OcctAnswer = { ok: true; meshes: OcctPart[] } | { ok: false; error: string };

// The STEP engine's worker, kept for the page once started; one model at a time.
let occt: Worker | null = null;
let occtQueue: Promise<unknown> = Promise.resolve();
// Longer than any model the engine reads; the window's channel gives up sooner.
const kOcctLimitMs = 115_000;

function occtRead(kind: "step" | "iges", bytes: ArrayBuffer): Promise<OcctPart[]> {
  const run = () =>
    new Promise<OcctPart[]>((resolve, reject) => {
      occt ??= new Worker(new URL("./occt.worker.ts", import.meta.url), { type: "classic" });
      const worker = occt;
      const finish = (outcome: () => void) => {
        clearTimeout(timer);
        worker.onmessage = null;
        worker.onerror = null;
        outcome();
      };
      const drop = () => {
        worker.terminate();
        if (occt === worker) occt = null;
      };
      const timer = setTimeout(() => finish(() => (drop(), reject(new Error("the STEP engine did not answer")))), kOcctLimitMs);
      worker.onmessage = (e: MessageEvent<OcctAnswer>) =>
        finish(() => (e.data.ok ? resolve(e.data.meshes) : reject(new Error(e.data.error))));
      worker.onerror = (e) => finish(() => (drop(), reject(new Error(e.message || "the STEP engine could not be loaded"))));
      worker.postMessage({ kind, bytes }, [bytes]);
    });
  const turn = occtQueue.then(run, run);
  occtQueue = turn.catch(() => undefined);
  return turn;
}

async function occtModel(kind: "step" | "iges", bytes: ArrayBuffer): Promise<THREE.Group> {
  const parts = await occtRead(kind, bytes);
  const group = new THREE.Group();
  for (const part of parts) {
    const geometry = new THREE.BufferGeometry();
    geometry.setAttribute("position", new THREE.BufferAttribute(part.position, 3));
    if (part.normal) geometry.setAttribute("normal", new THREE.BufferAttribute(part.normal, 3));
    if (part.index) geometry.setIndex(new THREE.BufferAttribute(part.index, 1));
    const color = part.color ? new THREE.Color(part.color[0], part.color[1], part.color[2]) : kDefaultColor;
    const mesh = meshOf(geometry, surface(color));
    mesh.name = part.name;
    group.add(mesh);
  }
  return group;
}

type Vec<T> = { size(): number; get(i: number): T };
type PlacedGeometry = {
  geometryExpressID: number;
  color: { x: number; y: number; z: number; w: number };
  flatTransformation: number[];
};
type IfcGeometry = {
  GetVertexData(): number;
  GetVertexDataSize(): number;
  GetIndexData(): number;
  GetIndexDataSize(): number;
  delete(): void;
};
type IfcApi = {
  SetWasmPath(path: string, absolute?: boolean): void;
  Init(locate?: unknown, forceSingleThread?: boolean): Promise<void>;
  OpenModel(data: Uint8Array, settings?: object): number;
  CloseModel(id: number): void;
  StreamAllMeshes(id: number, each: (mesh: { expressID: number; geometries: Vec<PlacedGeometry> }) => void): void;
  GetGeometry(id: number, geometryID: number): IfcGeometry;
  GetVertexArray(ptr: number, size: number): Float32Array;
  GetIndexArray(ptr: number, size: number): Uint32Array;
  GetLineType(id: number, expressID: number): number;
  GetNameFromTypeCode(code: number): string;
  GetLine(id: number, expressID: number): Record<string, { value?: unknown } | null | undefined>;
};

let ifc: Promise<IfcApi> | null = null;

// The IFC engine is a module; its single-thread build serves every model.
function ifcEngine(): Promise<IfcApi> {
  ifc ??= (async () => {
    const url = ADDON_BASE + "web-ifc-api.js";
    const mod = (await import(/* @vite-ignore */ url)) as { IfcAPI: new () => IfcApi };
    const api = new mod.IfcAPI();
    api.SetWasmPath(ADDON_BASE, true);
    await api.Init(undefined, true);
    return api;
  })().catch((err) => {
    ifc = null;
    throw err;
  });
  return ifc;
}

const text = (v: { value?: unknown } | null | undefined) => (typeof v?.value === "string" ? v.value : "");

async function ifcModel(bytes: ArrayBuffer): Promise<THREE.Group> {
  const api = await ifcEngine();
  const id = api.OpenModel(new Uint8Array(bytes));
  if (id < 0) throw new Error("the IFC file could not be read");
  const group = new THREE.Group();
  const materials = new Map<string, THREE.Material>();
  try {
    api.StreamAllMeshes(id, (mesh) => {
      let data: ElementData | null = null;
      const element = (): ElementData => {
        if (data) return data;
        const line = api.GetLine(id, mesh.expressID);
        data = {
          ifcType: api.GetNameFromTypeCode(api.GetLineType(id, mesh.expressID)),
          name: text(line?.Name),
          globalId: text(line?.GlobalId),
        };
        return data;
      };
      const count = mesh.geometries.size();
      for (let i = 0; i < count; i++) {
        const placed = mesh.geometries.get(i);
        const source = api.GetGeometry(id, placed.geometryExpressID);
        const vertices = api.GetVertexArray(source.GetVertexData(), source.GetVertexDataSize());
        const indices = api.GetIndexArray(source.GetIndexData(), source.GetIndexDataSize());
        // Position and normal interleaved, copied out of the engine's memory.
        const interleaved = new THREE.InterleavedBuffer(new Float32Array(vertices), 6);
        const geometry = new THREE.BufferGeometry();
        geometry.setAttribute("position", new THREE.InterleavedBufferAttribute(interleaved, 3, 0));
        geometry.setAttribute("normal", new THREE.InterleavedBufferAttribute(interleaved, 3, 3));
        geometry.setIndex(new THREE.BufferAttribute(new Uint32Array(indices), 1));
        source.delete();
        const { x, y, z, w } = placed.color;
        const key = `${x},${y},${z},${w}`;
        let material = materials.get(key);
        if (!material) {
          material = surface(new THREE.Color(x, y, z), w);
          materials.set(key, material);
        }
        const part = new THREE.Mesh(geometry, material);
        part.matrixAutoUpdate = false;
        part.matrix.fromArray(placed.flatTransformation);
        part.userData = { ...element() };
        part.name = element().name;
        group.add(part);
      }
    });
  } finally {
    api.CloseModel(id);
  }
  return group;
}
