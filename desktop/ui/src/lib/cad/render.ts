// The window's off-screen render of a model or a federation file: one PNG
// per view, drawn with the viewer's loaders, on one renderer that is let go
// (with its WebGL context) whatever happens.
import * as THREE from "three";
import { cadAddonStatus, cadReadModel, type CadRenderAnswer, type CadRenderRequest } from "../api/cad";
import { readFederation, type Level } from "./federation";
import { kindOf, loadModel, needsEngines, type Kind } from "./loaders";
import { resolveView } from "./views";

type RenderAnswer = CadRenderAnswer;

// How the render reaches files and the add-on; the page tests use the real ones.
export type RenderDeps = {
  readModel: (path: string) => Promise<ArrayBuffer>;
  enginesInstalled: () => Promise<boolean>;
};

const kRealDeps: RenderDeps = {
  readModel: cadReadModel,
  enginesInstalled: async () => (await cadAddonStatus()).installed,
};

export const ENGINES_MISSING =
  "the CAD & BIM add-on engines are not downloaded: ask the person to download them in Settings > Add-ons";
export const NOTHING_READ = "none of its model files could be read";

const kFramingTypes = new Set([
  "IFCWALL", "IFCWALLSTANDARDCASE", "IFCROOF", "IFCSLAB", "IFCDOOR",
  "IFCWINDOW", "IFCCOLUMN", "IFCCHIMNEY", "IFCSTAIR", "IFCRAILING",
]);
const kBackground = 0xeef2f5;
const kFitMargin = 1.08;
const kDefaultViews = ["iso", "front", "left", "top"];

type Loaded = { model: THREE.Group; levels: Level[]; skipped: string[] };

async function loadSingle(kind: Kind, path: string, deps: RenderDeps): Promise<Loaded> {
  const model = await loadModel(kind, await deps.readModel(path));
  // Z up in the file becomes the viewer's Y up.
  if (kind === "step" || kind === "iges" || kind === "stl") model.rotation.x = -Math.PI / 2;
  return { model, levels: [], skipped: [] };
}

async function loadFederation(path: string, hide: string[], deps: RenderDeps): Promise<Loaded> {
  const fed = readFederation(new TextDecoder().decode(await deps.readModel(path)), path);
  const hidden = new Set(hide.map((h) => h.toLowerCase()));
  const model = new THREE.Group();
  const skipped: string[] = [];
  for (const entry of fed.models) {
    if (hidden.has(entry.discipline.toLowerCase())) continue;
    let part: THREE.Group;
    try {
      part = await loadModel("ifc", await deps.readModel(entry.path));
    } catch {
      skipped.push(entry.discipline);
      continue;
    }
    if (entry.color) {
      const target = new THREE.Color(entry.color);
      const mixed = new Set<THREE.Material>();
      part.traverse((o) => {
        const m = (o as THREE.Mesh).material;
        for (const material of Array.isArray(m) ? m : m ? [m] : []) mixed.add(material);
      });
      for (const material of mixed) (material as THREE.MeshStandardMaterial).color?.lerp(target, 0.6);
    }
    model.add(part);
  }
  if (model.children.length === 0) throw new Error(NOTHING_READ);
  return { model, levels: fed.levels, skipped };
}

// The walls, roofs, slabs and openings when the model has any, else all of it.
export function framingBox(model: THREE.Object3D): THREE.Box3 {
  model.updateMatrixWorld(true);
  const box = new THREE.Box3();
  model.traverse((o) => {
    const type = o.userData?.ifcType;
    if ((o as THREE.Mesh).isMesh && typeof type === "string" && kFramingTypes.has(type.toUpperCase()))
      box.expandByObject(o);
  });
  return box.isEmpty() ? new THREE.Box3().setFromObject(model) : box;
}

function corners(box: THREE.Box3): THREE.Vector3[] {
  const out: THREE.Vector3[] = [];
  for (const x of [box.min.x, box.max.x])
    for (const y of [box.min.y, box.max.y]) for (const z of [box.min.z, box.max.z]) out.push(new THREE.Vector3(x, y, z));
  return out;
}

function perspective(box: THREE.Box3, direction: [number, number, number], aspect: number): THREE.Camera {
  const c = box.getCenter(new THREE.Vector3());
  const r = box.getSize(new THREE.Vector3()).length() / 2 || 1;
  const dir = new THREE.Vector3(...direction).normalize();
  const camera = new THREE.PerspectiveCamera(35, aspect);
  let d = 3 * r;
  const place = () => {
    camera.position.copy(c).addScaledVector(dir, d);
    camera.near = d / 100;
    camera.far = d * 10;
    camera.lookAt(c);
    camera.updateProjectionMatrix();
    camera.updateMatrixWorld(true);
  };
  for (let pass = 0; pass < 3; pass++) {
    place();
    let largest = 0;
    for (const p of corners(box)) {
      p.project(camera);
      largest = Math.max(largest, Math.abs(p.x), Math.abs(p.y));
    }
    d *= kFitMargin * (largest || 1);
  }
  place();
  return camera;
}

// Straight down over the box, north (−z) at the top of the picture.
function flatPlan(box: THREE.Box3, aspect: number): THREE.Camera {
  const size = box.getSize(new THREE.Vector3());
  const c = box.getCenter(new THREE.Vector3());
  const h = (Math.max(size.x, size.z * aspect) / 2) * 1.1 || 1;
  const camera = new THREE.OrthographicCamera(-h, h, h / aspect, -h / aspect, 0.01, size.y + 200);
  camera.position.set(c.x, box.max.y + 100, c.z);
  camera.up.set(0, 0, -1);
  camera.lookAt(c.x, box.max.y, c.z);
  camera.updateProjectionMatrix();
  camera.updateMatrixWorld(true);
  return camera;
}

function dispose(root: THREE.Object3D) {
  root.traverse((o) => {
    const mesh = o as THREE.Mesh;
    mesh.geometry?.dispose();
    const m = mesh.material;
    for (const material of Array.isArray(m) ? m : m ? [m] : []) material.dispose();
  });
}

function requestOf(args: Record<string, unknown>): { path: string; views: string[]; hide: string[]; width: number } {
  if (typeof args.path !== "string") throw new Error("path: a string");
  const strings = (v: unknown) => (Array.isArray(v) ? v.filter((s): s is string => typeof s === "string") : []);
  const views = strings(args.views);
  const asked = typeof args.width === "number" && Number.isFinite(args.width) ? Math.round(args.width) : 1024;
  // The tool's own bounds, so a canvas stays of a size the window can hold.
  const width = Math.min(2048, Math.max(256, asked));
  return { path: args.path, views: views.length > 0 ? views : kDefaultViews, hide: strings(args.hide), width };
}

export async function render(args: CadRenderRequest | Record<string, unknown>, deps: RenderDeps = kRealDeps): Promise<RenderAnswer> {
  const request = requestOf(args as Record<string, unknown>);
  const kind = kindOf(request.path);
  if (kind === null) throw new Error("format");
  if (needsEngines(kind) && !(await deps.enginesInstalled())) throw new Error(ENGINES_MISSING);
  const loaded =
    kind === "federation" ? await loadFederation(request.path, request.hide, deps) : await loadSingle(kind, request.path, deps);

  const width = request.width;
  const height = Math.round((width * 3) / 4);
  const aspect = width / height;
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  let renderer: THREE.WebGLRenderer | null = null;
  const scene = new THREE.Scene();
  try {
    renderer = new THREE.WebGLRenderer({ canvas, antialias: true, preserveDrawingBuffer: true });
    renderer.setPixelRatio(1);
    renderer.setSize(width, height, false);
    renderer.setClearColor(kBackground, 1);
    renderer.localClippingEnabled = true;
    scene.add(new THREE.HemisphereLight(0xffffff, 0x667788, 2.2));
    const sun = new THREE.DirectionalLight(0xffffff, 1.5);
    sun.position.set(3, 5, 4);
    scene.add(sun);
    scene.add(loaded.model);
    const framing = framingBox(loaded.model);

    const images: RenderAnswer["images"] = [];
    for (const view of request.views) {
      const spec = resolveView(view, loaded.levels);
      const box = framing.clone();
      renderer.clippingPlanes = [];
      if (spec.cut !== null) {
        renderer.clippingPlanes = [new THREE.Plane(new THREE.Vector3(0, -1, 0), spec.cut)];
        if (spec.cut < box.max.y) box.max.y = spec.cut;
      }
      const camera = spec.flat ? flatPlan(box, aspect) : perspective(box, spec.direction, aspect);
      renderer.render(scene, camera);
      const url = canvas.toDataURL("image/png");
      images.push({ view, png: url.slice(url.indexOf(",") + 1) });
    }
    const note = loaded.skipped.length > 0 ? `Not drawn (file missing or unreadable): ${loaded.skipped.join(", ")}.` : "";
    return { images, note };
  } finally {
    dispose(loaded.model);
    if (renderer) {
      renderer.forceContextLoss();
      renderer.dispose();
    }
    canvas.width = 0;
    canvas.height = 0;
  }
}
