import { describe, expect, it } from "vitest";
import { newConversation, type Item } from "./conversation";
import { afterRefusal } from "./unsent";

const conv = (items: Item[]) => ({ ...newConversation(), items: [{ kind: "assistant", text: "earlier" } as Item, ...items] });
const failed = (text: string): Item => ({ kind: "notice", text, tone: "error" });
const echo: Item = { kind: "user", text: "do it", origin: "main" };

describe("a refused prompt", () => {
  it.each([
    ["refused before its turn: the text is kept with the reason", [], "Not sent: the tab is closed.",
      { unsent: { text: "do it", images: [], reason: "the tab is closed." }, notice: null }],
    ["an agent that could not start already said why: the text is kept, the reason not repeated", [failed("no such program")],
      "Not sent: no such program", { unsent: { text: "do it", images: [], reason: null }, notice: null }],
    ["a turn that ran and failed with its event: nothing more", [echo, failed("overloaded")], "overloaded",
      { unsent: null, notice: null }],
    ["a turn that ran and failed without its event: the failure once", [echo], "overloaded",
      { unsent: null, notice: "overloaded" }],
  ])("%s", (_name, since, error, outcome) => {
    expect(afterRefusal(conv(since), 1, "do it", [], error)).toEqual(outcome);
  });

  it("an earlier failure with the same words is not this one's", () => {
    const c = conv([]);
    c.items.push(failed("the tab is closed."));
    expect(afterRefusal(c, 2, "do it", [], "Not sent: the tab is closed.").unsent?.reason).toBe("the tab is closed.");
  });
});
