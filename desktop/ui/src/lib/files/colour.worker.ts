// Colours a file's text away from the page, so a large file never stalls it.
import { colourLines } from "./colour";

self.onmessage = (e: MessageEvent<{ id: number; text: string; language: string }>) => {
  const { id, text, language } = e.data;
  self.postMessage({ id, lines: colourLines(text, language) });
};
