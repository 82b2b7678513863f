import { describe, expect, it } from "vitest";
import * as I from "./images";

const file = (name: string, type: string, bytes: number[]) => new File([new Uint8Array(bytes)], name, { type });

describe("pictures in a prompt", () => {
  it.each([
    [{ name: "a.png", type: "image/png", size: 10 }, 0, null],
    [{ name: "a.svg", type: "image/svg+xml", size: 10 }, 0, "a.svg is not a PNG, JPEG, GIF or WebP picture."],
    [{ name: "big.jpg", type: "image/jpeg", size: I.kMaxImageBytes + 1 }, 0, "big.jpg is larger than 5 MB."],
    [{ name: "edge.jpg", type: "image/jpeg", size: I.kMaxImageBytes }, 0, null],
    [{ name: "b.gif", type: "image/gif", size: 1 }, I.kMaxImages, `A prompt takes at most ${I.kMaxImages} pictures.`],
  ])("checks %j beside %i others", (f, count, why) => {
    expect(I.refusal(f, count)).toBe(why);
  });

  it("encodes bytes as base64, also past one chunk", () => {
    expect(I.toBase64(new Uint8Array([0, 255, 16, 32]))).toBe("AP8QIA==");
    const big = new Uint8Array(0x8000 * 2 + 3).map((_, i) => i % 251);
    expect(Buffer.from(I.toBase64(big), "base64").equals(Buffer.from(big))).toBe(true);
  });

  it("reads what it may and says why it leaves the rest", async () => {
    const { images, refused } = await I.pick(
      [file("a.png", "image/png", [1, 2, 3]), file("notes.txt", "text/plain", [65])],
      0,
    );
    expect(images).toEqual([{ media_type: "image/png", data: "AQID", name: "a.png" }]);
    expect(refused).toEqual(["notes.txt is not a PNG, JPEG, GIF or WebP picture."]);
    expect(I.attachments(images)).toEqual([{ media_type: "image/png", data: "AQID" }]);
  });

  it("stops at the limit counting those already attached", async () => {
    const files = [file("1.png", "image/png", [1]), file("2.png", "image/png", [2])];
    const { images, refused } = await I.pick(files, I.kMaxImages - 1);
    expect(images.map((i) => i.name)).toEqual(["1.png"]);
    expect(refused.length).toBe(1);
  });
});
