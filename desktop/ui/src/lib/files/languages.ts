// Which language a file is coloured as, how much of a file is coloured at
// all, and the colouring library's markup cut into one piece per line.

// Larger files are shown plain: colouring costs about a second per 512 KB
// (in a worker, while the plain text shows).
export const kColourLimit = 512 * 1024;
// The editor colours again at each key, on the page, so it stops sooner.
export const kEditorColourLimit = 16 * 1024;

const byExtension: Record<string, string> = {
  c: "c", h: "c",
  cc: "cpp", cpp: "cpp", cxx: "cpp", hh: "cpp", hpp: "cpp", hxx: "cpp", inc: "cpp",
  cs: "csharp",
  css: "css", scss: "scss", less: "less",
  diff: "diff", patch: "diff",
  go: "go",
  java: "java", kt: "kotlin", kts: "kotlin", scala: "scala", groovy: "groovy", gradle: "groovy",
  js: "javascript", mjs: "javascript", cjs: "javascript", jsx: "javascript",
  ts: "typescript", mts: "typescript", cts: "typescript", tsx: "typescript",
  json: "json", jsonc: "json",
  html: "xml", htm: "xml", xml: "xml", svg: "xml", svelte: "xml", vue: "xml",
  ini: "ini", toml: "ini", cfg: "ini", conf: "ini",
  lua: "lua",
  md: "markdown", markdown: "markdown",
  m: "objectivec", mm: "objectivec",
  php: "php",
  pl: "perl", pm: "perl",
  py: "python", pyi: "python",
  rb: "ruby",
  rs: "rust",
  sh: "bash", bash: "bash", zsh: "bash",
  sql: "sql",
  swift: "swift",
  yaml: "yaml", yml: "yaml",
  cmake: "cmake",
  dockerfile: "dockerfile",
  mk: "makefile",
};

const byName: Record<string, string> = {
  makefile: "makefile",
  gnumakefile: "makefile",
  dockerfile: "dockerfile",
  "cmakelists.txt": "cmake",
  gemfile: "ruby",
  rakefile: "ruby",
  ".bashrc": "bash",
  ".profile": "bash",
  ".zshrc": "bash",
  ".gitconfig": "ini",
  ".editorconfig": "ini",
};

// The language of `path` by its file name, or null for plain text.
export function languageFor(path: string): string | null {
  const name = (path.split("/").at(-1) ?? "").toLowerCase();
  if (name in byName) return byName[name];
  const dot = name.lastIndexOf(".");
  if (dot <= 0 || dot === name.length - 1) return null;
  return byExtension[name.slice(dot + 1)] ?? null;
}

// The library's markup is escaped text and <span class="…"> … </span>; a
// span open at the end of a line is closed there and opened again on the
// next, so each line stands on its own.
export function splitHtmlLines(html: string): string[] {
  const lines: string[] = [];
  const open: string[] = [];
  let line = "";
  const tag = /<span[^>]*>|<\/span>|\n/g;
  let at = 0;
  for (let m = tag.exec(html); m !== null; m = tag.exec(html)) {
    line += html.slice(at, m.index);
    at = m.index + m[0].length;
    if (m[0] === "\n") {
      lines.push(line + "</span>".repeat(open.length));
      line = open.join("");
    } else if (m[0] === "</span>") {
      open.pop();
      line += m[0];
    } else {
      open.push(m[0]);
      line += m[0];
    }
  }
  lines.push(line + html.slice(at) + "</span>".repeat(open.length));
  return lines;
}
