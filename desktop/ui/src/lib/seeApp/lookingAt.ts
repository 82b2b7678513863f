// The "looking at" note: a message of the person's that points at the
// screen carries what the window shows, so the agent need not ask.

// A word's edge in any script: JavaScript's \b knows only ASCII.
const W = "[\\p{L}\\p{N}_]";
const words = (alternatives: string) => `(?<!${W})(?:${alternatives})(?!${W})`;

// The words of each pattern are separated by single spaces; matching is in
// any case. No pattern nests quantifiers, and the text is at most 600
// characters, so each runs in linear time.
const kPatterns: RegExp[] = [
  words("this|that|these|those|here"),
  words(
    "what['’]s|what is|what am i|what are we|what do i",
  ) + `[^\\n]*?` + words("seeing|looking at|see|on screen|on the screen|on my screen"),
  words("why is it|why is this|why is that") + " " + words("red|yellow|orange|grey|gray|empty|blank|broken|failing"),
  words("on screen|on the screen|on my screen"),
  words("esto|este|esta|estos|estas|eso|ese|esa|esos|esas|aquí|aqui|acá|aca|ahí|ahi"),
  words("qué|que") + " " + words("estoy viendo|veo|es esto|es eso"),
  words("por qué|porqué|por que|porque") + " " + words("está|esta|se ve") + `(?: en)?` + " " + words("rojo|amarillo|vacío|vacio|gris"),
  words("en pantalla|en la pantalla"),
  words("isto|isso|aquilo|essa|esse|essas|esses|aqui|aí"),
  words("o que") + " " + words("estou vendo|eu vejo|é isso|e isso|é isto|e isto"),
  words("por que|porque") + " " + words("está|esta|fica") + `(?: em)?` + " " + words("vermelho|amarelo|vazio|cinza"),
  words("na tela"),
].map((source) => new RegExp(source, "iu"));

export const kNoteLimit = 600;

const kFence = /```[\s\S]*?```/g;

// Whether the text points at the screen: at most 600 characters, and one
// pattern matches outside fenced code.
export function pointsAtScreen(text: string): boolean {
  const trimmed = text.trim();
  if (trimmed === "") return false;
  // Counted in characters, not UTF-16 units; a longer text is not walked.
  if (trimmed.length > 2 * kNoteLimit || Array.from(trimmed).length > kNoteLimit) return false;
  const prose = trimmed.replace(kFence, " ");
  return kPatterns.some((p) => p.test(prose));
}

// The numbers (from 1) of the patterns the text matches.
export function matchedPatterns(text: string): number[] {
  const prose = text.replace(kFence, " ");
  return kPatterns.flatMap((p, i) => (p.test(prose) ? [i + 1] : []));
}

// What goes with a message besides its text.
export type Outgoing = {
  text: string;
  images?: number;
  files?: number;
  lineNotes?: number;
  mentionsFiles?: boolean;
  quotes?: boolean;
};

// Whether a message gets the note at all: the setting is on, it carries
// nothing but its own text, and the text points at the screen.
export function wantsNote(lookingAt: boolean, message: Outgoing): boolean {
  if (!lookingAt) return false;
  if ((message.images ?? 0) > 0 || (message.files ?? 0) > 0 || (message.lineNotes ?? 0) > 0) return false;
  if (message.mentionsFiles || message.quotes) return false;
  return pointsAtScreen(message.text);
}

export const kNoteOpen = '<looking_at note="What the person is looking at in Trelvin right now; see_app has more.">';
export const kNoteClose = "</looking_at>";

// The note appended to the message, or "" when none is due or the window
// had nothing to describe.
export function lookingAtNote(lookingAt: boolean, message: Outgoing, describe: () => string): string {
  if (!wantsNote(lookingAt, message)) return "";
  const description = describe();
  if (description === "") return "";
  return `\n\n${kNoteOpen}\n${description}\n${kNoteClose}`;
}

// What the person typed of a prompt that went out with its note: the note
// is for the agent, never shown as the person's words.
export function withoutLookingAt(text: string): string {
  if (!text.endsWith(kNoteClose)) return text;
  const at = text.lastIndexOf(`\n\n${kNoteOpen}\n`);
  return at < 0 ? text : text.slice(0, at);
}
