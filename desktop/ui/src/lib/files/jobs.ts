// The jobs panel's words for a row: how long ago it started and the last
// line of its output, which is all the progress a job reports.
import type { AgentJob } from "../api/files";

export function ageText(startedSeconds: number, nowMs: number): string {
  const s = Math.max(0, Math.floor(nowMs / 1000) - startedSeconds);
  if (s < 60) return `${s}s`;
  if (s < 3600) return `${Math.floor(s / 60)}m ${s % 60}s`;
  return `${Math.floor(s / 3600)}h ${Math.floor((s % 3600) / 60)}m`;
}

// The last line that holds something, carriage-return progress bars read
// as their last state.
export function lastLine(output: string): string {
  const lines = output.split("\n");
  for (let i = lines.length - 1; i >= 0; i--) {
    const shown = lines[i].split("\r").filter((p) => p.trim() !== "").at(-1);
    if (shown) return shown.trim();
  }
  return "";
}

// Rows that were there before and are not now ended (or were stopped).
export function ended(before: AgentJob[], now: AgentJob[]): AgentJob[] {
  const still = new Set(now.map((j) => j.id));
  return before.filter((j) => !still.has(j.id));
}
