// The workspace tree from the backend's one flat listing: entries grouped by
// folder once, a folder's children put in order only when it is first
// opened, and only open folders' rows listed, so a listing of any size opens
// at the cost of its top level.
import type { DirEntry } from "../api/files";

export type TreeRow = { entry: DirEntry; level: number; open: boolean; hidden: boolean };

const parentOf = (path: string) => {
  const cut = path.lastIndexOf("/");
  return cut < 0 ? "" : path.slice(0, cut);
};

// Folders first, then files, each by name in byte order: the order of a
// local listing, which a remote listing (by path only) does not keep.
function ordered(list: DirEntry[]): DirEntry[] {
  const byName = (a: DirEntry, b: DirEntry) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0);
  return [...list.filter((e) => e.is_dir).sort(byName), ...list.filter((e) => !e.is_dir).sort(byName)];
}

export class FileTree {
  private readonly byParent = new Map<string, DirEntry[]>();
  private readonly sorted = new Set<string>();
  readonly open = new Set<string>();
  // Entries that only the listing with hidden files has: shown marked.
  private readonly hiddenPaths: Set<string>;
  readonly size: number;

  // `shown` is the listing as the tree shows it; `plain`, when given, is
  // the listing without hidden entries, against which the hidden are marked.
  constructor(shown: DirEntry[], plain?: DirEntry[]) {
    for (const entry of shown) {
      const parent = parentOf(entry.path);
      let list = this.byParent.get(parent);
      if (!list) this.byParent.set(parent, (list = []));
      list.push(entry);
    }
    this.size = shown.length;
    if (plain) {
      const seen = new Set(plain.map((e) => e.path));
      this.hiddenPaths = new Set(shown.filter((e) => !seen.has(e.path)).map((e) => e.path));
    } else {
      this.hiddenPaths = new Set();
    }
  }

  children(folder: string): DirEntry[] {
    const list = this.byParent.get(folder) ?? [];
    if (!this.sorted.has(folder)) {
      const sorted = ordered(list);
      this.byParent.set(folder, sorted);
      this.sorted.add(folder);
      return sorted;
    }
    return list;
  }

  isHidden(path: string): boolean {
    return this.hiddenPaths.has(path);
  }

  toggle(path: string): void {
    if (this.open.has(path)) this.open.delete(path);
    else this.open.add(path);
  }

  // Opens every folder above `path`, so the entry is in the rows.
  reveal(path: string): void {
    for (let p = parentOf(path); p !== ""; p = parentOf(p)) this.open.add(p);
  }

  // The rows in the order the tree shows them.
  rows(): TreeRow[] {
    const out: TreeRow[] = [];
    const walk = (folder: string, level: number) => {
      for (const entry of this.children(folder)) {
        const open = entry.is_dir && this.open.has(entry.path);
        out.push({ entry, level, open, hidden: this.hiddenPaths.has(entry.path) });
        if (open) walk(entry.path, level + 1);
      }
    };
    walk("", 0);
    return out;
  }
}

// The folder a new entry goes into when `selected` is the chosen row.
export function folderFor(selected: DirEntry | null): string {
  if (!selected) return "";
  return selected.is_dir ? selected.path : parentOf(selected.path);
}

export function joinPath(folder: string, name: string): string {
  return folder === "" ? name : `${folder}/${name}`;
}

// The tree's marks for the folder's changed files: each changed file by its
// status, and every folder above one as holding changes.
export type ChangeMark = "untracked" | "added" | "deleted" | "renamed" | "modified" | "inside";
export function changeMarks(changes: readonly { path: string; status: string }[]): Map<string, ChangeMark> {
  const known = new Set(["untracked", "added", "deleted", "renamed", "modified"]);
  const marks = new Map<string, ChangeMark>();
  for (const change of changes) {
    const path = change.path.replace(/\/+$/, "");
    marks.set(path, (known.has(change.status) ? change.status : "modified") as ChangeMark);
    for (let p = parentOf(path); p !== "" && !marks.has(p); p = parentOf(p)) marks.set(p, "inside");
  }
  return marks;
}
