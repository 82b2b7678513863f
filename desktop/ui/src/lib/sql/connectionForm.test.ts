import { describe, expect, it } from "vitest";
import { blankForm, fieldsFromUrl, formFrom, newConnection, portFor } from "./connectionForm";

describe("the connection form", () => {
  it("trims, reads the ports and leaves a blank SSH host as no hop", () => {
    const form = { ...blankForm(), name: " pg ", host: " db.local ", port: "5432", database: " app ", user: " ", password: " pw " };
    expect(newConnection(form)).toEqual({
      name: "pg",
      driver: "postgres",
      host: "db.local",
      port: 5432,
      database: "app",
      user: null,
      read_only: false,
      password: " pw ",
      clear_password: false,
      original_name: null,
      ssh: null,
      ssl: null,
    });
    const hop = newConnection({ ...form, sshHost: " jump ", sshPort: "2222", sshUser: "me", ssl: "require" });
    expect(hop).toMatchObject({ ssh: { host: "jump", port: 2222, user: "me" }, ssl: "require" });
  });

  it.each([
    ["65536", "The port must be a number from 0 to 65535."],
    ["5x", "The port must be a number from 0 to 65535."],
    ["-1", "The port must be a number from 0 to 65535."],
  ])("refuses the port %j", (port, want) => {
    expect(newConnection({ ...blankForm(), port })).toBe(want);
  });

  it("a file database sends no server fields", () => {
    const form = { ...blankForm(), driver: "sqlite" as const, name: "lite", database: "/tmp/a.db", host: "x", port: "zz", password: "p" };
    expect(newConnection(form)).toMatchObject({ host: null, port: null, user: null, password: null, ssh: null, ssl: null });
  });

  it("opens on a saved connection and sends back its old name", () => {
    const form = formFrom({
      name: "pg",
      driver: "postgres",
      host: "h",
      port: 5433,
      database: "d",
      user: "u",
      read_only: true,
      has_password: true,
      ssh: { host: "j", port: null, user: null },
      ssl: "prefer",
    });
    expect(newConnection({ ...form, name: "pg2" })).toMatchObject({
      name: "pg2",
      original_name: "pg",
      port: 5433,
      password: null,
      read_only: true,
      ssh: { host: "j", port: null, user: null },
      ssl: "prefer",
    });
  });
});

describe("ports and URLs", () => {
  it.each([
    ["5432", "postgres", "mysql", "3306"],
    ["", "mysql", "postgres", "5432"],
    ["3306", "mysql", "sqlite", ""],
    ["", "sqlite", "mysql", "3306"],
    // A port the person typed stays.
    ["6543", "postgres", "mysql", "6543"],
  ] as const)("port %j from %s to %s is %j", (port, from, to, want) => {
    expect(portFor(port, from, to)).toBe(want);
  });

  it("a new form starts on PostgreSQL's port", () => {
    expect(blankForm().port).toBe("5432");
  });

  it.each([
    ["postgres://ann@db.local/shop", { driver: "postgres", host: "db.local", port: "5432", user: "ann", database: "shop" }],
    [
      " postgresql://us%40er:p%3Aw@[::1]:6543/my%20db?sslmode=verify-full ",
      { driver: "postgres", host: "::1", port: "6543", user: "us@er", password: "p:w", database: "my db", ssl: "verify" },
    ],
    ["mariadb://root@10.0.0.2?ssl-mode=REQUIRED", { driver: "mysql", host: "10.0.0.2", port: "3306", user: "root", ssl: "require" }],
    ["mysql://h:3307/", { driver: "mysql", host: "h", port: "3307" }],
    ["https://example.com/db", null],
    ["db.local:5432", null],
    ["postgres://a:%zz@h/d", null],
    ["postgres://h:99999/d", null],
  ])("%j", (url, want) => {
    expect(fieldsFromUrl(url)).toEqual(want);
  });
});
