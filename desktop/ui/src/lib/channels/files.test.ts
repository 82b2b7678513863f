import { describe, expect, it } from "vitest";
import { isImage, pieces, uploadToken } from "./files";

describe("staging a channel file", () => {
  it.each([
    [0, 4, [[0, 0]]],
    [4, 4, [[0, 4]]],
    [9, 4, [[0, 4], [4, 8], [8, 9]]],
  ] as [number, number, [number, number][]][])("%i bytes in pieces of %i", (size, piece, expected) => {
    expect(pieces(size, piece)).toEqual(expected);
  });

  it("takes tokens the backend accepts: 8 to 64 letters and digits", () => {
    const bytes = (n: number) => Uint8Array.from({ length: n }, (_, i) => (i * 37) % 256);
    expect(uploadToken(bytes)).toMatch(/^[A-Za-z0-9]{32}$/);
    expect(uploadToken()).not.toBe(uploadToken());
  });

  it.each([
    ["/c/c1/20260101-a-shot.PNG", true],
    ["/c/c1/x-photo.jpeg", true],
    ["/c/c1/x-notes.txt", false],
    ["/c/c1/x-png", false],
  ])("%s is shown as an image: %s", (path, image) => {
    expect(isImage(path)).toBe(image);
  });
});
