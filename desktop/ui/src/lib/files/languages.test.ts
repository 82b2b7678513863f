// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { languageFor, splitHtmlLines } from "./languages";
import { colourLines } from "./colour";

describe("languageFor", () => {
  it.each([
    ["src/main.c", "c"],
    ["include/a.hpp", "cpp"],
    ["app/Main.KT", "kotlin"],
    ["ui/App.svelte", "xml"],
    ["web/index.tsx", "typescript"],
    ["Cargo.toml", "ini"],
    ["docs/README.md", "markdown"],
    ["Makefile", "makefile"],
    ["sub/CMakeLists.txt", "cmake"],
    ["build/Dockerfile", "dockerfile"],
    ["deploy.prod.yml", "yaml"],
    ["notes.txt", null],
    ["LICENSE", null],
    [".gitignore", null],
    ["trailing.", null],
    ["", null],
  ])("%s", (path, want) => {
    expect(languageFor(path)).toBe(want);
  });
});

describe("splitHtmlLines", () => {
  it.each([
    ["plain lines", "a\nb", ["a", "b"]],
    ["a span across lines is closed and opened again", '<span class="c">/* a\nb */</span>x', ['<span class="c">/* a</span>', '<span class="c">b */</span>x']],
    [
      "nested spans",
      '<span class="s">"<span class="e">\\n\n</span>"</span>',
      ['<span class="s">"<span class="e">\\n</span></span>', '<span class="s"><span class="e"></span>"</span>'],
    ],
    ["a final newline gives an empty last line", "x\n", ["x", ""]],
  ])("%s", (_, html, want) => {
    expect(splitHtmlLines(html)).toEqual(want);
  });
});

describe("colourLines", () => {
  // Each line's markup shows exactly the line's text, markup in the file included.
  const shown = (html: string) => {
    const box = document.createElement("div");
    box.innerHTML = html;
    return { text: box.textContent, scripts: box.querySelectorAll("script, img").length };
  };
  it.each([
    ["c", "/* a comment\n   over lines */\nint main(void) { return 0; }\n"],
    ["javascript", 'const s = `tpl ${"<script>alert(1)</script>"}\nnext`;\n// <img src=x onerror=alert(1)>'],
    ["xml", "<div class=\"a&amp;b\">\n<!-- note\n-->\n</div>"],
    ["sql", "SELECT 'it''s', \"q\"\nFROM t -- <b>\nWHERE a < 3 & b > 2;"],
    ["python", 'def f():\n    """doc\n    string"""\n    return "\\u00e9"'],
  ])("%s keeps every line's text", (language, text) => {
    const lines = colourLines(text, language)!;
    expect(lines.map((l) => shown(l).text)).toEqual(text.split("\n"));
    expect(lines.every((l) => shown(l).scripts === 0)).toBe(true);
    expect(lines.join("\n")).toContain("hljs-");
  });

  it("knows no language it was not given", () => {
    expect(colourLines("x", "brainfuck")).toBeNull();
  });
});
