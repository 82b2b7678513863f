// The records the backend sends, as the window reads them.

export type TabStatus = "idle" | "working" | "blocked" | "done" | "failed";
export type ApprovalLevel = "ask" | "edits" | "bypass";

export type SpendCap = { usd: number } | null;

export type TabInfo = {
  id: string;
  title: string;
  status: TabStatus;
  kind: string;
  group: string;
  folder: string;
  path: string | null;
  remote: { host: string; path: string } | null;
  auto_approve: boolean;
  saved_id: number | null;
  acp_agent: string | null;
  branch: string | null;
  touched: boolean;
  parent: string | null;
  parent_proven: boolean;
  agent_name: string;
  managed: boolean;
  chat: boolean;
  incognito: boolean;
  reviews: string | null;
  spend: { tokens: number; usd: number; cap: unknown; paused: boolean; lifted: boolean };
  waiting_on: string | null;
  level: ApprovalLevel | null;
};

export type ImageAttachment = { media_type: string; data: string };

export type TabKind = "chat" | "local" | "worktree" | "remote";

// Something the person must be told of once in this run.
export type PersonNotice = { key: string; text: string; path: string | null; at_ms: number; replaces?: string | null };
