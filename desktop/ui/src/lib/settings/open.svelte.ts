// Which settings page is open, if any, and the row something asked to show.
export type SettingsPage = "general" | "agents" | "agent-defs" | "mcp" | "keys" | "approvals";

export const settings = $state({ page: null as SettingsPage | null, row: null as string | null });

export function openSettings(page: SettingsPage = "agents", row: string | null = null): void {
  settings.page = page;
  settings.row = row;
}

export function closeSettings(): void {
  settings.page = null;
  settings.row = null;
}
