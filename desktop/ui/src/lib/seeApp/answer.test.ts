import { describe, expect, it } from "vitest";
import { answerRequest, windowHandlers } from "../appInvoke";
import { NO_TAB_OF_YOUR_OWN, OTHER_TAB, answerSeeApp, seeAppHandler, type SeeAppWindow } from "./answer";

describe("the window's answer to see_app", () => {
  const window = (onScreen: string | null): SeeAppWindow => ({
    isOpenTab: (id) => id === "t1" || id === "t2",
    onScreen: () => onScreen,
    describeOnScreen: () => "Space: proj",
  });

  it("describes the tab on screen, to its own tab or to a caller with none", () => {
    const cases: [Record<string, unknown>, string | null, string][] = [
      [{ session: "t1" }, "t1", "Space: proj"],
      [{ session: "t2" }, "t1", OTHER_TAB],
      [{ session: null }, "t1", `${NO_TAB_OF_YOUR_OWN}\nSpace: proj`],
      [{}, "t1", `${NO_TAB_OF_YOUR_OWN}\nSpace: proj`],
      [{ session: "gone" }, "t1", `${NO_TAB_OF_YOUR_OWN}\nSpace: proj`],
      [{ session: 7 }, "t1", `${NO_TAB_OF_YOUR_OWN}\nSpace: proj`],
      [{ session: "t2" }, null, "Space: proj"],
    ];
    for (const [args, onScreen, want] of cases) expect(answerSeeApp(args, window(onScreen)), JSON.stringify(args)).toBe(want);
  });

  it("answers through the window's handler table", async () => {
    const handlers = windowHandlers(() => null, [["see_app", seeAppHandler(window("t1"))]]);
    const transport = { emit: async () => {}, invokeByName: async () => "from the backend" };
    expect(await answerRequest({ id: 4, cmd: "see_app", args: { session: "t2" } }, handlers, transport)).toEqual({
      id: 4,
      ok: true,
      result: OTHER_TAB,
    });
  });
});
