import { describe, expect, it } from "vitest";
import { newTabArgs, type NewTabForm } from "./newTab";

const form = (over: Partial<NewTabForm>): NewTabForm => ({
  kind: "chat",
  agent: "",
  folder: " /work/app ",
  branch: "",
  remoteHost: " me@box ",
  remotePath: " /srv/app ",
  ...over,
});

describe("the New tab dialog's request", () => {
  it.each([
    ["a chat", form({ kind: "chat", agent: "codex" }), { chat: "chat", acpAgent: "codex" }],
    ["a chat on the default agent", form({ kind: "chat" }), { chat: "chat" }],
    ["a folder", form({ kind: "local", agent: "fake" }), { space: "/work/app", group: "app", autoBranch: false, acpAgent: "fake" }],
    ["a worktree on a named branch", form({ kind: "worktree", branch: " fix-login " }), { space: "/work/app", group: "app", autoBranch: true, branch: "fix-login" }],
    ["a worktree on a branch named for it", form({ kind: "worktree" }), { space: "/work/app", group: "app", autoBranch: true, branch: "" }],
    ["a remote folder", form({ kind: "remote", agent: "fake" }), { remoteHost: "me@box", remotePath: "/srv/app", acpAgent: "fake" }],
    ["a folder given from home joins the group of its own name", form({ kind: "local", folder: "~/" }), { space: "~/", autoBranch: false }],
  ])("%s", (_name, given, sent) => {
    expect(newTabArgs(given)).toEqual(sent);
  });
});
