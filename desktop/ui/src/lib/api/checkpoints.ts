// The checkpoints taken of a tab's folder before each prompt: listed, one
// file compared or put back, the whole folder restored, forgotten.
import { invoke } from "../ipc";

// `changed` and `files`: what the turn changed, null and empty until counted;
// `files` are relative to the repository's top folder. `automatic`: taken by
// a restore, just before it. `left_out`: files too big to be kept, which a
// restore neither puts back nor removes.
export type Checkpoint = {
  id: string;
  session: string;
  label: string;
  root: string;
  commit: string;
  created_ms: number;
  changed: number | null;
  files: string[];
  restored: boolean;
  automatic: boolean;
  left_out: string[];
};

// Every tab's, newest first.
export const checkpoints = () => invoke<Checkpoint[]>("checkpoints");
export const checkpointFileDiff = (id: string, path: string) => invoke<string>("checkpoint_file_diff", { id, path });
export const revertCheckpointFile = (id: string, path: string) => invoke<null>("revert_checkpoint_file", { id, path });
// The number of files the checkpoint's turn had changed.
export const restoreCheckpoint = (id: string) => invoke<number>("restore_checkpoint", { id });
export const forgetCheckpoint = (id: string) => invoke<null>("forget_checkpoint", { id });
// Every tab's.
export const clearCheckpoints = () => invoke<null>("clear_checkpoints");
