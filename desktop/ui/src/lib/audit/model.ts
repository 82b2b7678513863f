// The audit view's model: the records of audit.log read defensively, the
// tab each one names, and the person's filter by tab and decision. A record
// names its tab in its origin ("agent:<tab id>"), or by the tab's id or its
// agent's name as the connection or the one asked for ("parent for agent").

export type AuditEntry = {
  at: number;
  origin: string;
  connection: string;
  // The statement, command, path or tool call the record is about.
  what: string;
  kind: string;
  decision: string;
  rows: number | null;
  error: string | null;
};

const text = (v: unknown): string => (typeof v === "string" ? v : "");

export function readAuditEntries(entries: unknown): AuditEntry[] {
  if (!Array.isArray(entries)) return [];
  const out: AuditEntry[] = [];
  for (const item of entries) {
    if (typeof item !== "object" || item === null || Array.isArray(item)) continue;
    const v = item as Record<string, unknown>;
    out.push({
      at: typeof v.at === "number" && Number.isFinite(v.at) ? v.at : 0,
      origin: text(v.origin),
      connection: text(v.connection),
      what: text(v.sql),
      kind: text(v.kind),
      decision: text(v.decision),
      rows: typeof v.rows === "number" ? v.rows : null,
      error: typeof v.error === "string" ? v.error : null,
    });
  }
  return out;
}

export type TabName = { id: string; agent_name: string };

export function namesTab(entry: AuditEntry, tab: TabName): boolean {
  if (entry.origin === `agent:${tab.id}` || entry.connection === tab.id) return true;
  if (!tab.agent_name) return false;
  return entry.connection === tab.agent_name || entry.origin === tab.agent_name || entry.origin.endsWith(` for ${tab.agent_name}`);
}

// "" stands for every tab, or every decision.
export type AuditFilter = { tab: string; decision: string };

export function filterEntries(entries: readonly AuditEntry[], filter: AuditFilter, tabs: readonly TabName[]): AuditEntry[] {
  const tab = filter.tab ? tabs.find((t) => t.id === filter.tab) : undefined;
  return entries.filter(
    (e) => (!filter.decision || e.decision === filter.decision) && (!filter.tab || (tab !== undefined && namesTab(e, tab))),
  );
}

export const kDecisionLabels: Record<string, string> = {
  read: "Read",
  approved: "Approved",
  denied: "Refused",
  read_only: "Blocked: read-only",
  policy: "Blocked by policy",
  escalated: "Asked the person",
};

export const decisionLabel = (decision: string) => kDecisionLabels[decision] ?? decision;

// The decisions the filter offers: the known ones, then any other the log holds.
export function decisionsOf(entries: readonly AuditEntry[]): string[] {
  const known = Object.keys(kDecisionLabels);
  const others = [...new Set(entries.map((e) => e.decision))].filter((d) => d && !known.includes(d)).sort();
  return [...known, ...others];
}

// Who did it, in the person's words.
export function whoText(entry: AuditEntry, tabs: readonly TabName[]): string {
  if (entry.origin === "you") return "You";
  const tab = entry.origin.startsWith("agent:") ? tabs.find((t) => `agent:${t.id}` === entry.origin) : undefined;
  if (tab) return tab.agent_name || tab.id;
  return entry.origin || "unknown";
}
