// Which tool panel shows beside the conversation.
export type Side = "files" | "terminal" | "jobs" | "sql";

export const panels = $state({ side: null as Side | null });

export function togglePanel(side: Side): void {
  panels.side = panels.side === side ? null : side;
}
