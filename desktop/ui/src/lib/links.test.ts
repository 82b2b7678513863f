// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import { catchLinks, externalUrl } from "./links";

let release = () => {};
afterEach(() => {
  release();
  document.body.innerHTML = "";
});

describe("links in the page", () => {
  it.each([
    ["https://example.com/a?b=1", "https://example.com/a?b=1"],
    ["http://example.com", "http://example.com/"],
    ["mailto:me@example.com", "mailto:me@example.com"],
    ["javascript:alert(1)", null],
    ["file:///etc/passwd", null],
    ["tel:123", null],
    ["/relative", null],
    [null, null],
  ])("%s leaves as %s", (href, url) => {
    expect(externalUrl(href)).toBe(url);
  });

  it.each([
    ["https://example.com/x", ["https://example.com/x"]],
    ["javascript:alert(1)", []],
  ])("a click on %s never navigates the window and opens %j", (href, opened) => {
    const got: string[] = [];
    release = catchLinks(document, (url) => got.push(url));
    document.body.innerHTML = `<div class="msg"><a href="${href}"><strong>here</strong></a></div>`;
    const click = new MouseEvent("click", { bubbles: true, cancelable: true, button: 0 });
    document.querySelector("strong")!.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    expect(got).toEqual(opened);
  });
});
