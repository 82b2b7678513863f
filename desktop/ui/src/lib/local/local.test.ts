import { afterEach, describe, expect, it, vi } from "vitest";
import { mediaUrl } from "../api/local";
import { extensionOf, isFullPath, isImage, isVideo } from "./local";

describe("local file paths", () => {
  it.each([
    ["/tmp/clip.MP4", "mp4", true],
    ["  ~/films/trip.webm ", "webm", true],
    ["clips/a.mov", "mov", true],
    ["/tmp/a.mkv", "mkv", false],
    ["/home/me/.bashrc", "", false],
    ["/tmp/archive.webm.gz", "gz", false],
    ["/srv/video.webm/", "webm", true],
    ["", "", false],
  ])("%j has the extension %j (a video: %s)", (path, ext, video) => {
    expect(extensionOf(path)).toBe(ext);
    expect(isVideo(path)).toBe(video);
  });

  it.each([
    ["/etc/hosts", true],
    [" ~/notes.txt", true],
    ["file:///tmp/a.txt", true],
    ["notes.txt", false],
    ["~notes", false],
  ])("%j is a full path: %s", (path, full) => {
    expect(isFullPath(path)).toBe(full);
  });
});

it.each([
  ["shot.PNG", true],
  ["photo.jpeg", true],
  ["icon.ico", true],
  [".png", false],
  ["archive.png.gz", false],
  ["notes.txt", false],
])("%j is an image: %s", (path, image) => {
  expect(isImage(path)).toBe(image);
});

describe("a video's address", () => {
  afterEach(() => vi.unstubAllGlobals());
  it.each([
    [undefined, "/tmp/my clip.webm", "asset://localhost/tmp/my%20clip.webm"],
    ["http://127.0.0.1:4000/k3y", "/tmp/a#b.mp4", "http://127.0.0.1:4000/k3y/tmp/a%23b.mp4"],
  ])("with the media base %j, %j is loaded from %j", (base, path, url) => {
    if (base !== undefined) vi.stubGlobal("__TRELVIN_MEDIA_BASE__", base);
    expect(mediaUrl(path)).toBe(url);
  });
});
