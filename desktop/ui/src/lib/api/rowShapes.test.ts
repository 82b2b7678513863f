import { afterEach, describe, expect, it, vi } from "vitest";
import * as git from "./git";
import { commandRows } from "./rows.testing";

function recordFetch() {
  const calls: { command: string; body: Record<string, unknown> }[] = [];
  vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
    calls.push({ command: decodeURIComponent(url.replace("ipc://localhost/", "")), body: JSON.parse(String(init.body)) });
    return { ok: true, text: async () => "null" } as Response;
  });
  return calls;
}

afterEach(() => vi.unstubAllGlobals());

const rows = commandRows();

describe("the git commands", () => {
  it.each([
    ["session_git_changes", () => git.sessionGitChanges("t")],
    ["session_file_diff", () => git.sessionFileDiff("t", "a")],
    ["commit_files", () => git.commitFiles("t", "m", ["a"])],
    ["push_session_branch", () => git.pushSessionBranch("t")],
    ["stash_pop", () => git.stashPop("t", "stash@{0}")],
    ["git_log", () => git.gitLog("t", 0, 50)],
    ["git_commit", () => git.gitCommit("t", "abc1")],
    ["git_commit_file_diff", () => git.gitCommitFileDiff("t", "abc1", "a")],
    ["session_branches", () => git.sessionBranches("t")],
    ["fetch_session", () => git.fetchSession("t")],
    ["switch_session_branch", () => git.switchSessionBranch("t", "b")],
    ["create_session_branch", () => git.createSessionBranch("t", "b")],
    ["rename_session_branch", () => git.renameSessionBranch("t", "b")],
    ["open_branch_tab", () => git.openBranchTab("t", "b")],
    ["spaces", () => git.spaces()],
    ["create_space", () => git.createSpace("s")],
    ["select_space", () => git.selectSpace("/w")],
  ])("%s sends exactly the arguments its row reads", async (command, call) => {
    const calls = recordFetch();
    await call();
    expect(calls.map((c) => c.command)).toEqual([command]);
    expect(rows.has(command)).toBe(true);
    expect(Object.keys(calls[0].body).sort()).toEqual([...(rows.get(command) ?? [])].sort());
  });

  it("the rows are read: a known row has its arguments", () => {
    expect(rows.get("commit_files")).toEqual(["session", "message", "paths"]);
    expect(rows.get("send_prompt")).toEqual(["session", "prompt", "images", "origin"]);
  });
});

import * as review from "./review";

describe("the review commands", () => {
  const anchor = { path: "a", side: "new" as const, line: 1, end: null, code: "x", file_level: false, at: "" };
  it.each([
    ["review", () => review.review("t")],
    ["review_diff", () => review.reviewDiff("t", { kind: "uncommitted" })],
    ["review_comment", () => review.reviewComment("t", anchor, "hi")],
    ["review_edit", () => review.reviewEdit("t", "c1", "hi")],
    ["review_delete", () => review.reviewDelete("t", "c1")],
    ["review_resolve", () => review.reviewResolve("t", "c1")],
    ["review_follow_up", () => review.reviewFollowUp("t", "c1", "hi")],
    ["review_send", () => review.reviewSend("t", "")],
    ["review_unqueue", () => review.reviewUnqueue("t")],
  ])("%s sends exactly the arguments its row reads", async (command, call) => {
    const calls = recordFetch();
    await call();
    expect(calls.map((c) => c.command)).toEqual([command]);
    expect(Object.keys(calls[0].body).sort()).toEqual([...(rows.get(command) ?? ["(no row)"])].sort());
  });
});

import * as discussionsApi from "./discussions";

describe("the discussion commands", () => {
  it.each([
    ["discussions", () => discussionsApi.discussions()],
    ["discussion_say", () => discussionsApi.discussionSay("d1", "hi")],
    ["discussion_stop", () => discussionsApi.discussionStop("d1")],
    ["discussions_resume", () => discussionsApi.discussionsResume()],
  ])("%s sends exactly the arguments its row reads", async (command, call) => {
    const calls = recordFetch();
    await call();
    expect(calls.map((c) => c.command)).toEqual([command]);
    expect(Object.keys(calls[0].body).sort()).toEqual([...(rows.get(command) ?? ["(no row)"])].sort());
  });
});
