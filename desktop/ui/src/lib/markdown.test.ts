// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { renderMarkdown } from "./markdown";

describe("renderMarkdown", () => {
  it("renders the usual Markdown", () => {
    const html = renderMarkdown("# Title\n\nSome **bold** and `code`.\n\n```ts\nlet x = 1;\n```\n\n- a\n- b\n");
    expect(html).toContain("<h1>Title</h1>");
    expect(html).toContain("<strong>bold</strong>");
    expect(html).toContain("<code>code</code>");
    expect(html).toContain('<pre><code class="language-ts">let x = 1;\n</code></pre>');
    expect(html).toContain("<li>a</li>");
  });

  // Whatever an agent writes, nothing in it runs.
  it.each([
    ["<script>alert(1)</script>"],
    ['<img src=x onerror="alert(1)">'],
    ['<a href="javascript:alert(1)">x</a>'],
    ["[x](javascript:alert(1))"],
    ["[x](JaVaScRiPt:alert(1))"],
    ["[x](data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==)"],
    ["![x](https://example.com/track.png)"],
    ['<svg onload="alert(1)"></svg>'],
    ['<iframe src="https://example.com"></iframe>'],
    ["<style>body{display:none}</style>"],
    ['<div onclick="alert(1)">click</div>'],
    ["[x](vbscript:msgbox)"],
    ["```\n</code></pre><script>alert(1)</script>\n```"],
    ['<input type="text" autofocus onfocus="alert(1)">'],
    ["- [ ] <input type=submit>"],
  ])("keeps %j harmless", (text) => {
    const host = document.createElement("div");
    host.innerHTML = renderMarkdown(text);
    expect(host.querySelector("script, iframe, style, svg, img, object, embed, input:not([type=checkbox])")).toBeNull();
    for (const el of host.querySelectorAll("*")) {
      for (const attr of el.getAttributeNames()) expect(attr.startsWith("on")).toBe(false);
      const href = el.getAttribute("href");
      if (href !== null) expect(href).toMatch(/^(https?:|mailto:|#)/i);
    }
  });

  it("keeps safe links and marks them", () => {
    const host = document.createElement("div");
    host.innerHTML = renderMarkdown("see [docs](https://example.com/a) or https://example.org");
    const links = [...host.querySelectorAll("a")];
    expect(links.map((a) => a.getAttribute("href"))).toEqual(["https://example.com/a", "https://example.org"]);
    expect(links.every((a) => a.getAttribute("rel") === "noopener noreferrer")).toBe(true);
  });

  it("shows raw HTML as text", () => {
    const host = document.createElement("div");
    host.innerHTML = renderMarkdown("a <b>tag</b>");
    expect(host.textContent).toContain("<b>tag</b>");
    expect(host.querySelector("b")).toBeNull();
  });

  it("draws task items as check boxes that cannot be changed", () => {
    const host = document.createElement("div");
    host.innerHTML = renderMarkdown("- [ ] write it\n- [x] test it\n- [X] ship **it**\n- plain\n- [y] not a box\n\nText [ ] stays.\n\n1. [ ] numbered\n");
    const items = [...host.querySelectorAll("li")];
    expect(items.map((li) => [li.className, li.querySelector("input")?.checked ?? null, li.textContent!.trim()])).toEqual([
      ["task", false, "write it"],
      ["task", true, "test it"],
      ["task", true, "ship it"],
      ["", null, "plain"],
      ["", null, "[y] not a box"],
      ["task", false, "numbered"],
    ]);
    expect([...host.querySelectorAll("input")].every((i) => i.type === "checkbox" && i.disabled)).toBe(true);
    expect(host.querySelector("p")?.textContent).toBe("Text [ ] stays.");
  });

  // A picture by full path becomes a placeholder for the chat image command;
  // nothing else of a picture reaches the page.
  it.each([
    ["![plot](/tmp/out/plot.png)", "/tmp/out/plot.png", "plot"],
    ["![a map](</tmp/my maps/é.svg>)", "/tmp/my maps/é.svg", "a map"],
    ["![home](~/shots/a.png)", "~/shots/a.png", "home"],
    ['![<img src=x onerror="alert(1)">](/p/a".png)', '/p/a".png', '<img src=x onerror="alert(1)">'],
  ])("holds the place of %j", (text, path, alt) => {
    const host = document.createElement("div");
    host.innerHTML = renderMarkdown(text);
    const holders = [...host.querySelectorAll<HTMLElement>("span.chat-image")];
    expect(holders.map((h) => [h.dataset.chatImage, h.textContent])).toEqual([[path, alt]]);
    expect(host.querySelector("img, [onerror]")).toBeNull();
  });

  it.each([["![x](https://example.com/a.png)"], ["![x](shots/a.png)"], ["![x](data:image/png;base64,AAAA)"], ["![x](file:///tmp/a.png)"]])(
    "leaves no placeholder for %j",
    (text) => {
      const host = document.createElement("div");
      host.innerHTML = renderMarkdown(text);
      expect(host.querySelector("span.chat-image, img")).toBeNull();
    },
  );
});
