import { describe, expect, it } from "vitest";
import { looksLikeUrl, serverState, serverWhat } from "./mcp";
import type { McpServerStatus } from "../api/mcp";

const server = (over: Partial<McpServerStatus>): McpServerStatus => ({
  name: "s",
  command: "node",
  args: ["server.js", "--port", "3000"],
  url: null,
  token: false,
  env: [],
  enabled: true,
  tools: 0,
  error: null,
  ...over,
});

describe("a configured server as the page shows it", () => {
  it.each([
    [{ enabled: false, tools: 3, error: "boom" }, "off", "Off"],
    [{ error: "timed out" }, "failed", "Failed"],
    [{ tools: 0 }, "idle", "No tools"],
    [{ tools: 1 }, "ok", "1 tool"],
    [{ tools: 7 }, "ok", "7 tools"],
  ] as const)("state %#", (over, tone, label) => {
    expect(serverState(server(over))).toEqual({ tone, label });
  });

  it("is reached by its address when it has one, else by its command line", () => {
    expect(serverWhat(server({}))).toBe("node server.js --port 3000");
    expect(serverWhat(server({ command: "", args: [], url: "https://mcp.example.com/" }))).toBe(
      "https://mcp.example.com/",
    );
  });

  it("takes only lower-case http and https as addresses, as the backend does", () => {
    expect([" https://x/", "http://localhost:1/", "HTTP://localhost/", "node s.js", "httpd"].map(looksLikeUrl)).toEqual([
      true,
      true,
      false,
      false,
      false,
    ]);
  });
});
