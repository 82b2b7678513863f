// What the agents' turns used and cost, and the audit log of what they did:
// the figures of sessions.db and the newest records of audit.log.
import { invoke } from "../ipc";

// One recorded turn; `cost` in US dollars, null when neither stored nor priced.
export type TurnStat = {
  session_id: number | null;
  agent: string;
  provider: string;
  model: string;
  started_ms: number;
  ms: number;
  input: number;
  output: number;
  cache_read: number;
  cache_write: number;
  cost: number | null;
  saved: { read: number; write: number; usd: number } | null;
  tools: number;
  ok: boolean;
  tab: string | null;
  project: string | null;
  branch: string | null;
  title: string | null;
};
// Tokens kept per stored conversation, provider and model.
export type ModelUsage = { session_id: number; title: string; provider: string; model: string; input: number; output: number };
export type UsageTotals = { input: number; output: number };

// A stored conversation's totals come from `sessionUsage` (api/sessions).
export const usageBreakdown = () => invoke<ModelUsage[]>("usage_breakdown");
// The turns started at or after `sinceMs`, oldest first.
export const turnStats = (sinceMs: number) => invoke<TurnStat[]>("turn_stats", { sinceMs });

// Each entry is a record as audit.log stores it, newest first.
export type AuditTail = { path: string; entries: unknown[] };
export type AuditCounts = { by_parent: number; denied: number; blocked: number };
export const auditTail = (limit?: number) => invoke<AuditTail>("audit_tail", limit === undefined ? {} : { limit });
export const auditCounts = (sinceMs: number, untilMs?: number) =>
  invoke<AuditCounts>("audit_counts", untilMs === undefined ? { sinceMs } : { sinceMs, untilMs });
