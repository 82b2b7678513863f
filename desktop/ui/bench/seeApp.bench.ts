// The looking-at note's decision for a message of 600 characters, the
// longest that can carry one: the goal is under 1 ms. The worst case is a
// message that matches nothing, so every pattern runs over all of it; the
// other has a fenced block to strip and a match at its very end.
// Run with: npx vitest bench --run bench/seeApp.bench.ts
import { bench, describe } from "vitest";
import { lookingAtNote } from "../src/lib/seeApp/lookingAt";

const words = "porque quero saber o quanto custa rodar cada teste do build inteiro agora ";
const noMatch = words.repeat(20).slice(0, 600);
const fenced = ("```\n" + "const x = 1;\n".repeat(30) + "```\n" + words.repeat(10)).slice(0, 590) + " na tela";

describe("the looking-at note's decision", () => {
  bench("600 characters, no pattern matches", () => {
    lookingAtNote(true, { text: noMatch }, () => "View: Chat");
  });
  bench("600 characters, fenced code and a match at the end", () => {
    lookingAtNote(true, { text: fenced }, () => "View: Chat");
  });
});
