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
      const gltf = await new GLTFLoader().parseAsync(bytes, "");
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

type OcctMesh = {
  name?: string;
  color?: [number, number, number];
  attributes: { position: { array: number[] }; normal?: { array: number[] } };
  index?: { array: number[] };
};
type OcctResult = { success: boolean; meshes: OcctMesh[] };
type Occt = {
  ReadStepFile(bytes: Uint8Array, params: unknown): OcctResult;
  ReadIgesFile(bytes: Uint8Array, params: unknown): OcctResult;
};

let occt: Promise<Occt> | null = null;

// The STEP engine is a classic script: it is added to the page once and its
// factory reads its WebAssembly from the scheme.
function occtEngine(): Promise<Occt> {
  occt ??= new Promise<Occt>((resolve, reject) => {
    const script = document.createElement("script");
    script.src = ADDON_BASE + "occt-import-js.js";
    script.onload = () => {
      const factory = (window as unknown as { occtimportjs?: (m: object) => Promise<Occt> }).occtimportjs;
      if (!factory) return reject(new Error("the STEP engine did not load"));
      factory({ locateFile: (file: string) => ADDON_BASE + file }).then(resolve, reject);
    };
    script.onerror = () => reject(new Error("the STEP engine could not be loaded"));
    document.head.appendChild(script);
  }).catch((err) => {
    occt = null;
    throw err;
  });
  return occt;
}

async function occtModel(kind: "step" | "iges", bytes: ArrayBuffer): Promise<THREE.Group> {
  const engine = await occtEngine();
  const data = new Uint8Array(bytes);
  const result = kind === "step" ? engine.ReadStepFile(data, null) : engine.ReadIgesFile(data, null);
  if (!result?.success) throw new Error(`the ${kind === "step" ? "STEP" : "IGES"} file could not be read`);
  const group = new THREE.Group();
  for (const part of result.meshes) {
    const geometry = new THREE.BufferGeometry();
    geometry.setAttribute("position", new THREE.Float32BufferAttribute(part.attributes.position.array, 3));
    if (part.attributes.normal) geometry.setAttribute("normal", new THREE.Float32BufferAttribute(part.attributes.normal.array, 3));
    if (part.index) geometry.setIndex(part.index.array);
    const color = part.color ? new THREE.Color(part.color[0], part.color[1], part.color[2]) : kDefaultColor;
    const mesh = meshOf(geometry, surface(color));
    mesh.name = part.name ?? "";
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
