import { describe, expect, it } from "vitest";
import { troubleActions } from "./trouble";

describe("the ways out of a failed turn", () => {
  it.each([
    ["could not start claude-code-acp: No such file or directory", false],
    ["could not start /opt/agent: Permission denied", false],
    ["the agent process stopped: stderr: Segmentation fault", false],
    ["the agent was closed", false],
    ["the agent stopped before answering", false],
    // A crash that says why: signing in may be the fix.
    ["the agent process stopped: stderr: Not logged in. Run /login", true],
    ["fake ended its turn without an answer or a tool call (stop reason: end_turn). It may be out of quota, signed out, or unable to reach its model.", true],
    ["provider error: 401 Unauthorized", true],
    ["Invalid API key", true],
    ["something nobody foresaw", true],
  ])("%s: sign in %s", (reason, signIn) => {
    expect(troubleActions(reason)).toEqual({ settings: true, signIn });
  });
});
