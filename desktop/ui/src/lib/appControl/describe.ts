// What the window tells agents of its settings and toolbar, for `commands`.
import { kRailPanels, kSections, kTitlebarFeatures, kToolbarOps } from "./layout";
import { kRefusedSettings, kSettings, kSettingsRows } from "./settings";

export const kItemsLine = (label: string, items: string[]) => `  ${label} keys: ${items.join(", ")}`;

export function describeAppControl(): string {
  const lines = ["setting (key, value):"];
  for (const s of kSettings)
    lines.push(`- ${s.key}: ${s.allowed.map((v) => JSON.stringify(v)).join(" | ")}${s.note ? ` — ${s.note}` : ""}`);
  lines.push("Not an agent’s to change (open Settings at the row instead):");
  for (const [key, reason] of kRefusedSettings) lines.push(`- ${key}: ${reason}`);
  lines.push("toolbar (command = op, key = item):");
  for (const [op, description] of kToolbarOps) lines.push(`- ${op}: ${description}`);
  lines.push(kItemsLine("titlebar", kTitlebarFeatures), kItemsLine("rail", kRailPanels), kItemsLine("section", kSections));
  lines.push(`ui settings.open, key = a row, opens Settings at it: ${kSettingsRows.map(([row]) => row).join(", ")}`);
  return lines.join("\n");
}
