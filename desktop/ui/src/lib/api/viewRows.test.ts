// The check, cross-review, channel and GitHub commands send the arguments their
// rows read.
import { afterEach, describe, expect, it, vi } from "vitest";
import * as checks from "./checks";
import * as channels from "./channels";
import * as github from "./github";
import { commandRows } from "./rows.testing";

afterEach(() => vi.unstubAllGlobals());

const rows = commandRows();

describe("the commands of the checks and channel views", () => {
  it.each([
    ["checks", () => checks.checks()],
    ["check_settings", () => checks.checkSettings("t")],
    ["check_set", () => checks.checkSet("t", { on: true, command: "make" })],
    ["check_now", () => checks.checkNow("t", true)],
    ["check_skip", () => checks.checkSkip("t")],
    ["cross_reviews", () => checks.crossReviews()],
    ["cross_review_settings", () => checks.crossReviewSettings("t")],
    ["cross_review_set", () => checks.crossReviewSet("t", { on: true, provider: "", model: "" })],
    ["cross_review_now", () => checks.crossReviewNow("t")],
    ["cross_review_skip", () => checks.crossReviewSkip("t")],
    ["channels", () => channels.channels()],
    ["channel_create", () => channels.channelCreate("n", ["agent-2"])],
    ["channel_members", () => channels.channelMembers("c1", ["agent-2"])],
    ["channel_archive", () => channels.channelArchive("c1")],
    ["channel_delete", () => channels.channelDelete("c1")],
    ["channel_check", () => channels.channelCheck("c1", "hi", false, null, 0)],
    ["channel_post", () => channels.channelPost("c1", "hi", true, 3)],
    ["channel_upload", () => channels.channelUpload("c1", "abcdefgh", "aGk=")],
    ["channel_unstage", () => channels.channelUnstage("c1", ["abcdefgh"])],
    ["channel_file", () => channels.channelFile("c1", "/x/a.png", 0)],
    ["channel_act", () => channels.channelAct("c1", 2, "pin")],
    ["mention_threads", () => channels.mentionThreads()],
    ["mention_ask", () => channels.mentionAsk("t1", "@bob status?", false)],
    ["mention_reask", () => channels.mentionReask("m4")],
    ["mentions_seen", () => channels.mentionsSeen("alice", ["m4"])],
    ["channel_dropped", () => channels.channelDropped("c7")],
    ["github_account", () => github.githubAccount()],
    ["login_github", () => github.loginGithub()],
    ["connect_github", () => github.connectGithub("t")],
    ["disconnect_github", () => github.disconnectGithub()],
    ["github_repos", () => github.githubRepos()],
    ["clone_repo", () => github.cloneRepo("/src", "https://github.com/a/b.git", "a/b")],
    ["pr_status", () => github.prStatus("t")],
    ["pr_file_diff", () => github.prFileDiff("t", "a")],
    ["create_pr", () => github.createPr("t", "T", "", false)],
    ["push_pr", () => github.pushPr("t")],
    ["update_pr", () => github.updatePr("t", 8, "T", "")],
    ["pr_reviews", () => github.prReviews("t", 8)],
    ["comment_pr", () => github.commentPr("t", 8, "hi")],
    ["comment_pr_line", () => github.commentPrLine("t", 8, "a", 2, "LEFT", "hi")],
    ["conductor_scan", () => github.conductorScan(null)],
  ])("%s sends exactly the arguments its row reads", async (command, call) => {
    const calls: { command: string; body: Record<string, unknown> }[] = [];
    vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
      calls.push({ command: decodeURIComponent(url.replace("ipc://localhost/", "")), body: JSON.parse(String(init.body)) });
      return { ok: true, text: async () => "null" } as Response;
    });
    await call();
    expect(calls.map((c) => c.command)).toEqual([command]);
    expect(rows.has(command)).toBe(true);
    expect(Object.keys(calls[0].body).sort()).toEqual([...(rows.get(command) ?? [])].sort());
  });
});
