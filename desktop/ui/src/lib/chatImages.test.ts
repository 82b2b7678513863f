// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import { chatImages, forgetPictures } from "./chatImages";
import { renderMarkdown } from "./markdown";

const kPng = "data:image/png;base64,iVBORw0KGgo=";
const settle = () => new Promise((r) => setTimeout(r, 0));

function answer(text: string): HTMLDivElement {
  const host = document.createElement("div");
  host.innerHTML = renderMarkdown(text);
  document.body.append(host);
  return host;
}

afterEach(() => {
  forgetPictures();
  document.body.replaceChildren();
});

describe("the pictures of an answer", () => {
  it("shows what the command answered, and opens or reveals the picture", async () => {
    const asked: string[] = [];
    const opened: string[] = [];
    const host = answer("Here:\n\n![the plot](/p/plot.png)");
    chatImages(host, {
      read: async (p) => (asked.push(p), kPng),
      open: async (p) => opened.push("open " + p),
      reveal: async (p) => opened.push("reveal " + p),
    });
    await settle();
    const img = host.querySelector<HTMLImageElement>("img.chat-image-picture")!;
    expect(img.getAttribute("src")).toBe(kPng);
    expect(img.alt).toBe("the plot");
    host.querySelector<HTMLButtonElement>(".chat-image-open")!.click();
    host.querySelector<HTMLButtonElement>(".chat-image-reveal")!.click();
    img.click();
    expect(asked).toEqual(["/p/plot.png"]);
    expect(opened).toEqual(["open /p/plot.png", "reveal /p/plot.png", "open /p/plot.png"]);
  });

  // Only a picture's data URL becomes a source; a refusal leaves the words.
  it.each([
    ["a refusal", async () => Promise.reject(new Error("/p/plot.png is not an image."))],
    ["a script URL", async () => "javascript:alert(1)"],
    ["an HTML data URL", async () => "data:text/html;base64,PHNjcmlwdD4="],
    ["something else", async () => 42 as unknown as string],
  ])("shows no picture for %s", async (_, read) => {
    const host = answer("![the plot](/p/plot.png)");
    chatImages(host, { read });
    await settle();
    expect(host.querySelector("img")).toBeNull();
    const holder = host.querySelector<HTMLElement>("span.chat-image")!;
    expect(holder.textContent).toBe("the plot");
    expect(holder.classList.contains("unread")).toBe(true);
  });

  it("fills the blocks drawn later and reads each picture once", async () => {
    let reads = 0;
    const host = answer("First.");
    chatImages(host, { read: async () => (reads++, kPng) });
    // A streamed answer draws its last block again with each piece.
    for (let i = 0; i < 3; i++) host.innerHTML = renderMarkdown(`First.\n\n![a](/p/a.png) piece ${i}`);
    await settle();
    await settle();
    expect(host.querySelectorAll("img.chat-image-picture")).toHaveLength(1);
    expect(reads).toBe(1);
  });
});
