import { describe, expect, it } from "vitest";
import { decisionLabel, decisionsOf, filterEntries, readAuditEntries, whoText } from "./model";

const tabs = [
  { id: "t1", agent_name: "ada" },
  { id: "t2", agent_name: "bob" },
];

// Records as the writers leave them: a tool's write, a refused tool call,
// a parent's answer, a database write blocked by policy.
const entries = readAuditEntries([
  { at: 5, origin: "agent:t1", connection: "/w", sql: "a.txt", kind: "write_file", decision: "approved" },
  { at: 4, origin: "you", connection: "bob", sql: "Write b.txt", kind: "tool", decision: "denied" },
  { at: 3, origin: "ada for bob", connection: "db", sql: "DELETE FROM t", kind: "parent-approval", decision: "approved" },
  { at: 2, origin: "agent:t1", connection: "main", sql: "DROP TABLE t", kind: "ddl", decision: "policy", error: "no" },
  "not a record",
  [1, 2],
]);

describe("the audit entries filtered by tab and decision", () => {
  it("reads records only, their statement as what they are about", () => {
    expect(entries.map((e) => e.at)).toEqual([5, 4, 3, 2]);
    expect(entries[3]).toMatchObject({ what: "DROP TABLE t", error: "no", rows: null });
    expect(readAuditEntries(null)).toEqual([]);
  });

  it.each([
    [{ tab: "", decision: "" }, [5, 4, 3, 2]],
    [{ tab: "t1", decision: "" }, [5, 2]],
    [{ tab: "t2", decision: "" }, [4, 3]],
    [{ tab: "", decision: "denied" }, [4]],
    [{ tab: "t2", decision: "approved" }, [3]],
    [{ tab: "t1", decision: "denied" }, []],
    [{ tab: "gone", decision: "" }, []],
  ])("%o keeps %o", (filter, kept) => {
    expect(filterEntries(entries, filter, tabs).map((e) => e.at)).toEqual(kept);
  });

  it("names who acted and what was decided in the person's words", () => {
    expect(entries.map((e) => whoText(e, tabs))).toEqual(["ada", "You", "ada for bob", "ada"]);
    expect(decisionLabel("denied")).toBe("Refused");
    expect(decisionLabel("new-word")).toBe("new-word");
  });

  it("offers the known decisions and any other the log holds", () => {
    const odd = readAuditEntries([{ decision: "zeta" }, { decision: "denied" }, { decision: "" }]);
    expect(decisionsOf(odd)).toEqual(["read", "approved", "denied", "read_only", "policy", "escalated", "zeta"]);
  });
});
