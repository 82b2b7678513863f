// The notes pane's state: the vault the window remembers, the model's
// download as "notes-model" tells it, and the last refresh's word.
import { listen } from "../ipc";
import type { ModelProgress } from "../api/notes";
import { readProgress } from "./model";

const kVaultKey = "trelvin.notesVault";
const storage = () => (typeof localStorage === "undefined" ? null : localStorage);

export const notesState = $state({
  vault: storage()?.getItem(kVaultKey) ?? (null as string | null),
  progress: null as ModelProgress | null,
});

export function setVault(vault: string): void {
  notesState.vault = vault;
  storage()?.setItem(kVaultKey, vault);
}

let started = false;
export function startNotes(): void {
  if (started) return;
  started = true;
  listen("notes-model", (p) => {
    const progress = readProgress(p);
    if (progress) notesState.progress = progress;
  });
}
