// Paths on an SSH host, walked one folder at a time by the folder picker.

// The folder above `path`; the root stays the root.
export function parentFolder(path: string): string {
  const trimmed = path.replace(/\/+$/, "");
  const cut = trimmed.lastIndexOf("/");
  return cut <= 0 ? "/" : trimmed.slice(0, cut);
}

export function childFolder(path: string, name: string): string {
  return (path.endsWith("/") ? path : path + "/") + name;
}
