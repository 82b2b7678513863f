// The checkpoint, sub-agent and chat picture commands send the arguments
// their rows read.
import { afterEach, describe, expect, it, vi } from "vitest";
import * as checkpoints from "./checkpoints";
import * as subagents from "./subagents";
import * as pictures from "./chatImages";
import { commandRows } from "./rows.testing";

afterEach(() => vi.unstubAllGlobals());

const rows = commandRows();

describe("the commands of the checkpoint, sub-agent and picture views", () => {
  it.each([
    ["checkpoints", () => checkpoints.checkpoints()],
    ["checkpoint_file_diff", () => checkpoints.checkpointFileDiff("cp_1", "a.txt")],
    ["revert_checkpoint_file", () => checkpoints.revertCheckpointFile("cp_1", "a.txt")],
    ["restore_checkpoint", () => checkpoints.restoreCheckpoint("cp_1")],
    ["forget_checkpoint", () => checkpoints.forgetCheckpoint("cp_1")],
    ["clear_checkpoints", () => checkpoints.clearCheckpoints()],
    ["subagents", () => subagents.subagents()],
    ["subagent_transcript", () => subagents.subagentTranscript("sa_1")],
    ["stop_subagent", () => subagents.stopSubagent("sa_1")],
    ["clear_subagents", () => subagents.clearSubagents()],
    ["read_chat_image", () => pictures.readChatImage("/p/a.png")],
    ["open_chat_image", () => pictures.openChatImage("/p/a.png")],
    ["reveal_chat_image", () => pictures.revealChatImage("/p/a.png")],
  ])("%s sends exactly the arguments its row reads", async (command, call) => {
    const calls: { command: string; body: Record<string, unknown> }[] = [];
    vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
      calls.push({ command: decodeURIComponent(url.replace("ipc://localhost/", "")), body: JSON.parse(String(init.body ?? "{}")) });
      return { ok: true, text: async () => "null" } as Response;
    });
    await call();
    expect(calls.map((c) => c.command)).toEqual([command]);
    expect(rows.has(command)).toBe(true);
    expect(Object.keys(calls[0].body).sort()).toEqual([...(rows.get(command) ?? ["(no row)"])].sort());
  });
});
