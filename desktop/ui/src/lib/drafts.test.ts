import { describe, expect, it } from "vitest";
import { Drafts, type Draft } from "./drafts";

const picture = { media_type: "image/png", data: "iVBORw0KGgo=", name: "a.png" };

describe("drafts per tab", () => {
  it("what is typed and attached in one tab stays in that tab", () => {
    const store: Record<string, Draft> = {};
    const drafts = new Drafts(store);
    drafts.know(["a", "b"]);
    drafts.of("a").text = "for a";
    drafts.of("a").images.push(picture);
    drafts.of("b").refused = ["too big"];
    expect(drafts.of("b").text).toBe("");
    expect(drafts.of("b").images).toEqual([]);
    expect(drafts.of("a").refused).toEqual([]);
    // Sending from b takes b's (empty) draft and leaves a's alone.
    expect(drafts.take("b")).toEqual({ text: "", images: [] });
    expect(drafts.take("a")).toEqual({ text: "for a", images: [picture] });
    expect(drafts.of("a")).toMatchObject({ text: "", images: [], refused: [], confirming: null });
  });

  it("a tab known again keeps its draft; a closed tab's draft goes", () => {
    const store: Record<string, Draft> = {};
    const drafts = new Drafts(store);
    drafts.know(["a"]);
    drafts.of("a").text = "half written";
    drafts.know(["a", "b"]);
    expect(drafts.of("a").text).toBe("half written");
    drafts.forget("a");
    expect(Object.keys(store)).toEqual(["b"]);
    expect(drafts.take("a")).toEqual({ text: "", images: [] });
  });

  it("a tab not known yet gets a blank draft that is not stored", () => {
    const store: Record<string, Draft> = {};
    const drafts = new Drafts(store);
    drafts.of("x").text = "lost";
    expect(store).toEqual({});
    expect(drafts.of("x").text).toBe("");
  });
});
