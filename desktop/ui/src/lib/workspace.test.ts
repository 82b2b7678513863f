import { describe, expect, it } from "vitest";
import * as W from "./workspace";

const tab = (id: string, group: string, status = "idle") => ({ id, title: id, status, group }) as never;
const held = (id: string, session_id: string, waiting_on: string | null = null) =>
  ({ id, kind: "tool", sql: "Write a.txt", connection: "", session_id, waiting_on }) as never;

describe("the rail's model", () => {
  it("lists spaces in rail order and follows tab records", () => {
    const w = W.newWorkspace();
    W.loadList(w, { active: "b", sessions: [tab("a", "/x"), tab("b", "/y"), tab("c", "/x"), { id: 7 }] });
    expect(W.spaces(w).map((s) => [s.group, s.tabs.map((t) => t.id)])).toEqual([
      ["/x", ["a", "c"]],
      ["/y", ["b"]],
    ]);
    expect(w.active).toBe("b");
    W.applySessionEvent(w, tab("b", "/y", "working"));
    W.applySessionEvent(w, tab("d", "/y"));
    W.applySessionEvent(w, { id: "e" });
    expect(w.tabs.map((t) => [t.id, t.status])).toEqual([["a", "idle"], ["b", "working"], ["c", "idle"], ["d", "idle"]]);
    W.removeTab(w, "b");
    expect(w.active).toBe("a");
  });

  it("keeps held calls in id order and drops them when resolved or their tab closes", () => {
    const w = W.newWorkspace();
    W.loadList(w, { active: "", sessions: [tab("t1", "/x"), tab("t2", "/x")] });
    for (const h of [held("ap_10", "t1"), held("ap_2", "t1"), held("ap_3", "t2"), held("ap_4", "t1", "parent")])
      W.applyApprovalRequest(w, h);
    expect(w.held.map((h) => h.id)).toEqual(["ap_2", "ap_3", "ap_4", "ap_10"]);
    expect(W.heldFor(w, "t1").map((h) => h.id)).toEqual(["ap_2", "ap_10"]);
    W.applyApprovalResolved(w, "ap_2");
    W.applyApprovalResolved(w, 42);
    W.removeTab(w, "t2");
    expect(w.held.map((h) => h.id)).toEqual(["ap_4", "ap_10"]);
  });

  it("remembers who decided each call, for its row", () => {
    const w = W.newWorkspace();
    const call = (id: string, tab: string, title: string, waiting_on: string | null = null) =>
      ({ id, kind: "tool", sql: `${title}\n\n{}`, connection: "", session_id: tab, waiting_on }) as never;
    for (const h of [call("ap_1", "t1", "Write a.txt"), call("ap_2", "t1", "Run ls"), call("ap_3", "t1", "Edit b"), call("ap_4", "t2", "Edit c", "ada")])
      W.applyApprovalRequest(w, h);
    W.noteAnswer(w, "ap_1", true);
    W.noteAnswer(w, "ap_2", false);
    for (const id of ["ap_1", "ap_2", "ap_3", "ap_4", "ap_9"]) W.applyApprovalResolved(w, id);
    expect(w.decided).toEqual({
      t1: { "Write a.txt": "approved by you", "Run ls": "refused by you", "Edit b": "decided outside this window" },
      t2: { "Edit c": "decided by ada" },
    });
    expect(w.answered).toEqual({});
    W.removeTab(w, "t2");
    expect(Object.keys(w.decided!)).toEqual(["t1"]);
  });

  it("walks the tabs in the rail's order, space by space, round the ends", () => {
    const w = W.newWorkspace();
    // Made in the order a, b, c: the rail shows /x (a, c) above /y (b).
    W.loadList(w, { active: "c", sessions: [tab("a", "/x"), tab("b", "/y"), tab("c", "/x")] });
    expect(W.railOrder(w).map((t) => t.id)).toEqual(["a", "c", "b"]);
    expect(W.steppedTab(w, 1)).toBe("b");
    w.active = "b";
    expect(W.steppedTab(w, 1)).toBe("a");
    expect(W.steppedTab(w, -1)).toBe("c");
    w.active = "gone";
    expect(W.steppedTab(w, -1)).toBe("b");
  });
});
