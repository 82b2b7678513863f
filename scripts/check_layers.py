#!/usr/bin/env python3
"""Checks that the libraries include only downwards.

core/src and app/src folders sit on layers; a folder may include its own
layer's folders and lower ones, never a higher one, and the folders of one
layer must not include each other in a circle. app's `state` is its top: only
it and desktop assemble the subsystems. core includes neither app nor desktop; app
never includes desktop; only desktop/src/shell includes GTK, GDK or WebKit.
Prints file:line: reason for every fault and exits 1 when there is one.

usage: check_layers.py [ROOT]   (ROOT defaults to the checkout)
"""
import os
import re
import sys

# From the bottom. A new core folder must be placed here before it builds.
CORE_LAYERS = [
    ["error"],
    ["util", "crypto", "async", "sqlite"],
    ["cancel", "json", "toml", "process", "paths", "sql"],
    ["calls", "secrets", "http", "ssh", "confine"],
    ["config", "provider", "profile", "workspace"],
    ["walk", "git"],
    ["db", "acp", "agents", "mcp", "notes", "skills", "github", "auth"],
    ["session", "tools"],
]
# app/src's subsystems, from the bottom. A new subsystem gets its row here.
APP_LAYERS = [
    ["events", "caps"],
    ["account"],
    ["sessions"],
    ["approvals", "archive", "bridge", "files", "phone", "sharing", "skills", "sync"],
    ["channels", "cad"],
    ["tabs", "phone_commands"],
    ["discussions", "roster"],
    ["sql_workspace", "git_commands", "notes"],
    ["review"],
    ["workflows"],
    ["schedules"],
    ["share_kinds"],
    ["settings_backup"],
    ["app_control"],
    ["remote"],
    ["state"],
]
LAYERS = {
    lib: {folder: i for i, layer in enumerate(table) for folder in layer}
    for lib, table in (("core", CORE_LAYERS), ("app", APP_LAYERS))
}
WINDOW_HEADERS = re.compile(r'#\s*include\s*<(gtk|gdk|webkit2|webkit|JavaScriptCore|jsc)/')
LOCAL_INCLUDE = re.compile(r'#\s*include\s*"([^"]+)"')
SOURCES = (".hpp", ".cpp", ".h", ".inc")


def files_under(root):
    for base, dirs, names in os.walk(root):
        dirs.sort()
        for name in sorted(names):
            if name.endswith(SOURCES):
                yield os.path.join(base, name)


def lines_of(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            yield number, line


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    core, app, desktop = (os.path.join(root, lib, "src") for lib in ("core", "app", "desktop"))
    faults = []
    edges = {}  # (lib, from, to) within one layer -> first place seen

    def fault(path, number, reason):
        faults.append(f"{os.path.relpath(path, root)}:{number}: {reason}")

    def owner(include):
        """The library whose source tree holds this folder-qualified include."""
        for name, tree in (("core", core), ("app", app), ("desktop", desktop)):
            if os.path.isfile(os.path.join(tree, include)):
                return name
        return None

    for lib, tree in (("core", core), ("app", app), ("desktop", desktop)):
        if not os.path.isdir(tree):
            continue
        for path in files_under(tree):
            rel = os.path.relpath(path, tree)
            folder = rel.split(os.sep)[0] if os.sep in rel else ""
            layer = LAYERS.get(lib)
            if layer is not None and folder not in layer:
                fault(path, 1, f"{lib} folder `{folder}` has no layer in scripts/check_layers.py")
                continue
            in_shell = lib == "desktop" and folder == "shell"
            for number, line in lines_of(path):
                if not in_shell and WINDOW_HEADERS.search(line):
                    fault(path, number, "GTK, GDK and WebKit headers belong in desktop/src/shell only")
                m = LOCAL_INCLUDE.search(line)
                if not m:
                    continue
                include = m.group(1)
                if os.path.isfile(os.path.join(os.path.dirname(path), include)) and "/" not in include:
                    fault(path, number, f"include \"{include}\" is not folder-qualified")
                    continue
                target = owner(include)
                if target is None:
                    continue  # generated or outside the libraries
                if lib == "core" and target != "core":
                    fault(path, number, f"core includes {target}: \"{include}\"")
                elif lib == "app" and target == "desktop":
                    fault(path, number, f"app includes desktop: \"{include}\"")
                elif layer is not None and target == lib:
                    to = include.split("/")[0]
                    if to == folder:
                        continue
                    if to not in layer:
                        continue  # reported where its own files are walked
                    if layer[to] > layer[folder]:
                        fault(path, number, f"`{folder}` includes `{to}` from a higher layer: \"{include}\"")
                    elif layer[to] == layer[folder]:
                        edges.setdefault((lib, folder, to), (path, number))

    # Folders of one layer may lean on each other, but never in a circle.
    graph = {}
    for lib, a, b in edges:
        graph.setdefault((lib, a), set()).add((lib, b))

    def reaches(start, goal, seen):
        for nxt in graph.get(start, ()):
            if nxt == goal:
                return True
            if nxt not in seen:
                seen.add(nxt)
                if reaches(nxt, goal, seen):
                    return True
        return False

    for (lib, a, b), (path, number) in sorted(edges.items()):
        if reaches((lib, b), (lib, a), {(lib, b)}):
            fault(path, number, f"`{a}` and `{b}` include each other (a circle within one layer)")

    for line in faults:
        print(line)
    if faults:
        print(f"{len(faults)} layering fault(s)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
