import { describe, expect, it } from "vitest";
import { lookingAtNote, matchedPatterns, pointsAtScreen, wantsNote } from "./lookingAt";

describe("pointing at the screen", () => {
  it("matches each of the twelve patterns at Unicode word edges", () => {
    const cases: [string, number][] = [
      ["Fix THIS please", 1],
      ["what’s going on, what am i seeing", 2],
      ["What is happening on my screen", 2],
      ["what do i see", 2],
      ["why is it red", 3],
      ["Why is that failing", 3],
      ["the graph on screen", 4],
      ["¿Esto funciona?", 5],
      ["está aquí", 5],
      ["qué estoy viendo", 6],
      ["que es eso", 6],
      ["por qué está en rojo", 7],
      ["porque se ve vacío", 7],
      ["nada en la pantalla", 8],
      ["isso quebrou", 9],
      ["o erro aí", 9],
      ["o que é isso", 10],
      ["o que estou vendo", 10],
      ["por que fica em vermelho", 11],
      ["porque está cinza", 11],
      ["nada na tela", 12],
    ];
    for (const [text, want] of cases) expect(matchedPatterns(text), text).toContain(want);
  });

  it("needs the edges of whole words", () => {
    const none = [
      "thistle and thatch", // inside other words
      "whatsoever happened",
      "esteira e aquilon",
      "hereby",
      "aíslado", // "aí" followed by a letter
      "the sky is redder", // no pattern at all
      "what's up with the build",
      "why is it slow",
      "porque no",
    ];
    for (const text of none) expect(matchedPatterns(text), text).toEqual([]);
    // An accented letter is a letter: "aqui" inside "aquiño" does not match.
    expect(matchedPatterns("aquiño")).toEqual([]);
    expect(matchedPatterns("_this_")).toEqual([]);
  });

  it("is bounded to 600 characters and ignores fenced code", () => {
    const long = "this " + "x".repeat(596);
    expect(Array.from(long).length).toBe(601);
    const cases: [string, boolean][] = [
      ["what's this error?", true],
      ["  ", false],
      ["", false],
      ["this " + "x".repeat(595), true],
      [long, false],
      // 600 characters of which some are outside the basic plane.
      ["this " + "😀".repeat(595), true],
      ["fix the build\n```\nconst this = 1\n```\n", false],
      ["```\nx\n```\nand this", true],
      ["an open ``` this", true],
    ];
    for (const [text, want] of cases) expect(pointsAtScreen(text), text).toBe(want);
  });

  it("adds the note only to a plain message with the setting on", () => {
    const plain = { text: "what's this error?" };
    const described = () => "Space: proj\nView: Chat";
    const note =
      '\n\n<looking_at note="What the person is looking at in Trelvin right now; see_app has more.">\nSpace: proj\nView: Chat\n</looking_at>';
    expect(lookingAtNote(true, plain, described)).toBe(note);
    const cases: [boolean, Parameters<typeof wantsNote>[1], boolean][] = [
      [true, plain, true],
      [false, plain, false],
      [true, { ...plain, images: 1 }, false],
      [true, { ...plain, files: 1 }, false],
      [true, { ...plain, lineNotes: 2 }, false],
      [true, { ...plain, mentionsFiles: true }, false],
      [true, { ...plain, quotes: true }, false],
      [true, { text: "run the tests" }, false],
    ];
    for (const [on, message, want] of cases) expect(wantsNote(on, message), JSON.stringify(message)).toBe(want);
    let asked = 0;
    expect(lookingAtNote(true, { text: "run the tests" }, () => String(++asked))).toBe("");
    expect(asked).toBe(0);
    expect(lookingAtNote(true, plain, () => "")).toBe("");
  });
});
