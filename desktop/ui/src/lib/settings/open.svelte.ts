// Which settings page is open, if any.
export type SettingsPage = "agents" | "agent-defs" | "mcp" | "keys" | "approvals";

export const settings = $state({ page: null as SettingsPage | null });

export function openSettings(page: SettingsPage = "agents"): void {
  settings.page = page;
}

export function closeSettings(): void {
  settings.page = null;
}
