// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { cachedBlocks, renderBlock, renderBlocks, splitBlocks } from "./markdownBlocks";
import { renderMarkdown } from "./markdown";

describe("streamed answers split into blocks", () => {
  it.each([
    ["one\ntwo", ["one\ntwo"]],
    ["a\n\nb", ["a\n\n", "b"]],
    ["a\n\n\n\nb\n", ["a\n\n", "\n\nb\n"]],
    ["```\nx\n\ny\n```\n\nafter", ["```\nx\n\ny\n```\n\n", "after"]],
    ["~~~~\nx\n\n```\n\nstill\n~~~~\n\nout", ["~~~~\nx\n\n```\n\nstill\n~~~~\n\n", "out"]],
    ["a\n\n", ["a\n\n"]],
  ])("%j", (text, blocks) => {
    expect(splitBlocks(text)).toEqual(blocks);
    expect(splitBlocks(text).join("")).toBe(text);
  });

  it("renders each block as the whole text would, for paragraphs, lists and code", () => {
    const text = "Intro **bold**\n\n1. one\n2. two\n\n```js\nlet a;\n\nlet b;\n```\n\n<b>raw</b>";
    const html = splitBlocks(text).map(renderBlock).join("");
    expect(html.replace(/\n/g, "")).toBe(renderMarkdown(text).replace(/\n/g, ""));
  });

  it("keeps only closed blocks, not each growing version of the last one", () => {
    const before = cachedBlocks();
    let html: string[] = [];
    for (let n = 1; n <= 50; n++) html = renderBlocks("closed *one*\n\n" + "word ".repeat(n));
    expect(cachedBlocks()).toBe(before + 1);
    expect(html.join("").replace(/\n/g, "")).toBe(renderMarkdown("closed *one*\n\n" + "word ".repeat(50)).replace(/\n/g, ""));
  });
});

describe("a streamed answer, closed blocks and the growing one alike", () => {
  // Each version a stream goes through, as the window shows it.
  it.each([
    ["<script>alert(1)</script>\n\n"],
    ['<img src=x onerror="alert(1)">'],
    ["[x](javascript:alert(1))\n\n"],
    ["```\n</code></pre><img src=x onerror=alert(1)>\n```\n\n"],
  ])("never puts a script or handler of %j into the page", (evil) => {
    const text = "before\n\n" + evil + "after <script>alert(2)</script> " + evil;
    const page = document.createElement("div");
    for (let n = 1; n <= text.length; n += 7) {
      page.innerHTML = renderBlocks(text.slice(0, n)).join("");
      expect(page.querySelector("script, img, [onerror], [href^='javascript' i]")).toBeNull();
    }
  });
});
