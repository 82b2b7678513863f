// Import links ("trelvin://import?…") as the window opens them: the first
// key of the query names the import flow. A link only opens its flow; what
// is imported the person still chooses there.
//   ?worktrees[=<folder>]  the worktrees another agent workspace tool keeps
//   ?mcp                   MCP servers of other coding tools
export type ImportFlow = { flow: "worktrees"; folder: string | null } | { flow: "mcp" } | { flow: "unknown"; name: string };

const kPrefix = "trelvin://import?";
// The backend keeps no longer link; a name is shown, so it stays short.
const kMaxLink = 16384;
const kMaxName = 40;

export function readImportLink(link: string): ImportFlow | null {
  if (typeof link !== "string" || !link.startsWith(kPrefix) || link.length > kMaxLink) return null;
  let params: URLSearchParams;
  try {
    params = new URLSearchParams(link.slice(kPrefix.length).split("#")[0]);
  } catch {
    return null;
  }
  const first = [...params.entries()][0];
  if (!first) return null;
  const [name, value] = first;
  if (name === "worktrees") return { flow: "worktrees", folder: value.trim() ? value : null };
  if (name === "mcp") return { flow: "mcp" };
  return { flow: "unknown", name: name.slice(0, kMaxName) };
}

// Each flow once, in the order the links came: the same flow asked twice
// opens once, the later folder winning.
export function importFlows(links: unknown): ImportFlow[] {
  if (!Array.isArray(links)) return [];
  const flows: ImportFlow[] = [];
  for (const link of links) {
    const flow = readImportLink(link);
    if (!flow) continue;
    const key = flow.flow === "unknown" ? `unknown:${flow.name}` : flow.flow;
    const at = flows.findIndex((f) => (f.flow === "unknown" ? `unknown:${f.name}` : f.flow) === key);
    if (at >= 0) flows.splice(at, 1);
    flows.push(flow);
  }
  return flows;
}

export const unknownFlowText = (name: string) => `A link asked to import “${name}”, which Trelvin cannot import.`;
