// A federation file (.bim.json) as the window reads it: stricter than what
// the building-block module writes, and the first broken rule is the error.

export type FederationModel = {
  discipline: string;
  // Full, or joined to the federation file's folder.
  path: string;
  // "#rrggbb", or null for none (the model's own colours).
  color: string | null;
  tab: string | null;
};

export type Level = { name: string; elevation: number };

export type Underlay = {
  path: string;
  kind: "drawing" | "image";
  scale: number;
  origin: [number, number];
  elevation: number;
};

export type Federation = {
  models: FederationModel[];
  underlay: Underlay | null;
  levels: Level[];
  name: string | null;
};

export const MAX_MODELS = 12;

const kDisciplineColors: Record<string, string | null> = {
  architecture: null,
  structure: "#9aa4ad",
  plumbing: "#2f8fdd",
  electrical: "#f2b705",
  hvac: "#3cb371",
};
const kIndexColors = ["#c06c84", "#6c5b7b", "#f67280", "#355c7d"];

const chars = (s: string) => [...s].length;
const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const isFiniteNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

// A non-empty string of at most `max` characters, or null.
function boundedText(v: unknown, max: number): string | null {
  if (typeof v !== "string" || v.trim() === "" || chars(v) > max) return null;
  return v;
}

// A trimmed string of at most `max` characters, else null.
function trimmedText(v: unknown, max: number): string | null {
  if (typeof v !== "string") return null;
  const t = v.trim();
  return t !== "" && chars(t) <= max ? t : null;
}

export function folderOf(path: string): string {
  const cut = path.lastIndexOf("/");
  return cut < 0 ? "" : path.slice(0, cut + 1);
}

// Full paths are kept (cad_read_model reads "~/" and "file://" itself);
// others are read from the federation file's folder.
export function joinedPath(folder: string, path: string): string {
  if (path.startsWith("/") || path.startsWith("~/") || path.startsWith("file://")) return path;
  let rest = path;
  while (rest.startsWith("./")) rest = rest.slice(2);
  return folder + rest;
}

export function modelColor(color: unknown, discipline: string, index: number): string | null {
  if (typeof color === "string" && /^#[0-9a-fA-F]{6}$/.test(color)) return color;
  const key = discipline.trim().toLowerCase();
  if (key in kDisciplineColors) return kDisciplineColors[key];
  return kIndexColors[index % kIndexColors.length];
}

export function readLevels(v: unknown): Level[] {
  if (!Array.isArray(v)) return [];
  const out: Level[] = [];
  for (const entry of v) {
    if (!isObject(entry)) continue;
    const name = trimmedText(entry.name, 80);
    if (name === null || !isFiniteNumber(entry.elevation)) continue;
    out.push({ name, elevation: entry.elevation });
  }
  return out;
}

function readUnderlay(v: unknown, folder: string, levels: Level[]): Underlay {
  const path = isObject(v) ? boundedText(v.path, 400) : null;
  if (!isObject(v) || path === null) throw new Error("underlay: path");
  const lower = path.trim().toLowerCase();
  let kind: Underlay["kind"];
  if (lower.endsWith(".dxf")) kind = "drawing";
  else if ([".png", ".jpg", ".jpeg", ".webp"].some((e) => lower.endsWith(e))) kind = "image";
  else throw new Error("underlay: a DXF, PNG, JPEG or WebP (a PDF page goes in as a PNG)");
  const scale = v.scale === undefined ? 1 : v.scale;
  if (!isFiniteNumber(scale) || scale <= 0) throw new Error("underlay: scale");
  const o = v.origin;
  const origin: [number, number] =
    Array.isArray(o) && o.length === 2 && isFiniteNumber(o[0]) && isFiniteNumber(o[1]) ? [o[0], o[1]] : [0, 0];
  const lowest = levels.length > 0 ? Math.min(...levels.map((l) => l.elevation)) : 0;
  const elevation = isFiniteNumber(v.elevation) ? v.elevation : lowest;
  return { path: joinedPath(folder, path.trim()), kind, scale, origin, elevation };
}

// `filePath`: the federation file's own path, whose folder relative model
// paths are read from. Throws the parser's message or the broken rule's text.
export function readFederation(text: string, filePath: string): Federation {
  const doc: unknown = JSON.parse(text);
  const root = isObject(doc) ? doc : {};
  const list = root.models;
  if (!Array.isArray(list) || list.length < 1 || list.length > MAX_MODELS) throw new Error("models: 1 to 12");
  const folder = folderOf(filePath);
  const models = list.map((entry, i): FederationModel => {
    const path = isObject(entry) ? boundedText(entry.path, 400) : null;
    const discipline = isObject(entry) ? boundedText(entry.discipline, 40) : null;
    if (!isObject(entry) || path === null || discipline === null) throw new Error(`models[${i}]: discipline and path`);
    if (!path.trim().toLowerCase().endsWith(".ifc")) throw new Error(`models[${i}]: not an IFC file`);
    return {
      discipline,
      path: joinedPath(folder, path.trim()),
      color: modelColor(entry.color, discipline, i),
      tab: trimmedText(entry.tab, 80),
    };
  });
  const levels = readLevels(root.levels);
  const underlay = root.underlay === undefined ? null : readUnderlay(root.underlay, folder, levels);
  return { models, underlay, levels, name: trimmedText(root.name, 120) };
}
