import { describe, expect, it } from "vitest";
import type { DirEntry } from "../api/files";
import { changeMarks, FileTree, folderFor, joinPath } from "./tree";

const e = (path: string, is_dir = false): DirEntry => ({
  path,
  name: path.split("/").at(-1)!,
  is_dir,
  depth: path.split("/").length - 1,
});

const paths = (tree: FileTree) => tree.rows().map((r) => "  ".repeat(r.level) + r.entry.name + (r.open ? "/" : ""));

describe("FileTree", () => {
  // As a local listing sends it: every folder, then every file.
  const local = [e("src", true), e("src/lib", true), e("README.md"), e("src/lib/a.ts"), e("src/page.html")];

  it("shows the top level closed, and a folder's entries once it is opened", () => {
    const tree = new FileTree(local);
    expect(paths(tree)).toEqual(["src", "README.md"]);
    tree.toggle("src");
    expect(paths(tree)).toEqual(["src/", "  lib", "  page.html", "README.md"]);
    tree.toggle("src/lib");
    expect(paths(tree)).toEqual(["src/", "  lib/", "    a.ts", "  page.html", "README.md"]);
    tree.toggle("src");
    expect(paths(tree)).toEqual(["src", "README.md"]);
  });

  it("puts a remote listing (by path only) in the same order", () => {
    const remote = [e("README.md"), e("src", true), e("src/lib", true), e("src/lib/a.ts"), e("src/page.html")];
    const a = new FileTree(remote);
    const b = new FileTree(local);
    for (const t of [a, b]) t.reveal("src/lib/a.ts");
    expect(paths(a)).toEqual(paths(b));
  });

  it("marks the entries that only the listing with hidden files has", () => {
    const plain = [e("src", true), e("a.md")];
    const all = [e(".github", true), e("src", true), e(".github/ci.yml"), e("src/.env"), e("a.md")];
    const tree = new FileTree(all, plain);
    tree.reveal("src/.env");
    tree.reveal(".github/ci.yml");
    expect(tree.rows().map((r) => [r.entry.path, r.hidden])).toEqual([
      [".github", true],
      [".github/ci.yml", true],
      ["src", false],
      ["src/.env", true],
      ["a.md", false],
    ]);
  });

  it("lists 100k entries without touching closed folders", () => {
    const many: DirEntry[] = [];
    for (let d = 0; d < 100; d++) many.push(e(`d${d}`, true));
    for (let d = 0; d < 100; d++) for (let f = 0; f < 1000; f++) many.push(e(`d${d}/f${f}.txt`));
    const tree = new FileTree(many);
    expect(tree.size).toBe(100_100);
    expect(tree.rows()).toHaveLength(100);
    tree.toggle("d7");
    const rows = tree.rows();
    expect(rows).toHaveLength(1100);
    const at = rows.findIndex((r) => r.entry.path === "d7");
    expect(rows.slice(at, at + 3).map((r) => r.entry.path)).toEqual(["d7", "d7/f0.txt", "d7/f1.txt"]);
    expect(rows[at + 1].level).toBe(1);
  });

  it("a new entry goes into the chosen folder, or beside the chosen file", () => {
    expect(folderFor(null)).toBe("");
    expect(folderFor(e("src", true))).toBe("src");
    expect(folderFor(e("src/page.html"))).toBe("src");
    expect(folderFor(e("README.md"))).toBe("");
    expect(joinPath("", "a.md")).toBe("a.md");
    expect(joinPath("src", "a.md")).toBe("src/a.md");
  });
});

describe("changeMarks", () => {
  it("marks each changed file by its status and every folder above it", () => {
    const marks = changeMarks([
      { path: "src/lib/a.ts", status: "modified" },
      { path: "src/new.ts", status: "untracked" },
      { path: "gone.txt", status: "deleted" },
      { path: "odd", status: "typechange" },
      // An untracked folder as git names it.
      { path: "fresh/", status: "untracked" },
    ]);
    expect(Object.fromEntries(marks)).toEqual({
      "src/lib/a.ts": "modified",
      "src/lib": "inside",
      src: "inside",
      "src/new.ts": "untracked",
      "gone.txt": "deleted",
      odd: "modified",
      fresh: "untracked",
    });
  });

  it("leaves a changed folder's own mark when a file beneath it changes too", () => {
    const marks = changeMarks([
      { path: "fresh", status: "untracked" },
      { path: "fresh/a/b.txt", status: "added" },
    ]);
    expect(marks.get("fresh")).toBe("untracked");
    expect(marks.get("fresh/a")).toBe("inside");
  });
});
