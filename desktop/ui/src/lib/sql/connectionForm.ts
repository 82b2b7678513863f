// The connection form: its fields as typed, the record the backend reads,
// and the form filled from a saved connection.
import type { ConnectionDetails, ConnectionRow, Driver, NewConnection, SslMode } from "../api/sql";

export type FormFields = {
  name: string;
  driver: Driver;
  host: string;
  port: string;
  database: string;
  user: string;
  readOnly: boolean;
  password: string;
  clearPassword: boolean;
  // The name the form was opened on; empty for a new connection.
  originalName: string;
  sshHost: string;
  sshPort: string;
  sshUser: string;
  ssl: SslMode | "";
};

// The port each server listens on unless set up otherwise.
export const kDefaultPorts: Partial<Record<Driver, string>> = { postgres: "5432", mysql: "3306" };

export const blankForm = (): FormFields => ({
  name: "",
  driver: "postgres",
  host: "",
  port: kDefaultPorts.postgres!,
  database: "",
  user: "",
  readOnly: false,
  password: "",
  clearPassword: false,
  originalName: "",
  sshHost: "",
  sshPort: "",
  sshUser: "",
  ssl: "",
});

// Drivers that reach a server (the others open a file).
export const serverDriver = (d: Driver) => d === "postgres" || d === "mysql";

function port(text: string, what: string): number | null | string {
  const t = text.trim();
  if (t === "") return null;
  if (!/^\d+$/.test(t) || Number(t) > 65535) return `${what} must be a number from 0 to 65535.`;
  return Number(t);
}

const orNull = (t: string) => (t.trim() === "" ? null : t.trim());

// The record, or the sentence that says what to fix.
export function newConnection(f: FormFields): NewConnection | string {
  const server = serverDriver(f.driver);
  const p = server ? port(f.port, "The port") : null;
  if (typeof p === "string") return p;
  const sshPort = server ? port(f.sshPort, "The SSH port") : null;
  if (typeof sshPort === "string") return sshPort;
  return {
    name: f.name.trim(),
    driver: f.driver,
    host: server ? orNull(f.host) : null,
    port: p,
    database: f.database.trim(),
    user: server ? orNull(f.user) : null,
    read_only: f.readOnly,
    password: server && f.password !== "" ? f.password : null,
    clear_password: server && f.clearPassword,
    original_name: orNull(f.originalName),
    ssh: server && f.sshHost.trim() !== "" ? { host: f.sshHost.trim(), port: sshPort, user: orNull(f.sshUser) } : null,
    ssl: server && f.ssl !== "" ? f.ssl : null,
  };
}

export function formFrom(d: ConnectionDetails): FormFields {
  return {
    ...blankForm(),
    name: d.name,
    driver: d.driver,
    host: d.host ?? "",
    port: d.port === null ? "" : String(d.port),
    database: d.database,
    user: d.user ?? "",
    readOnly: d.read_only,
    originalName: d.name,
    sshHost: d.ssh?.host ?? "",
    sshPort: d.ssh?.port === null || d.ssh?.port === undefined ? "" : String(d.ssh.port),
    sshUser: d.ssh?.user ?? "",
    ssl: d.ssl ?? "",
  };
}

export function stateText(row: ConnectionRow): string {
  switch (row.state) {
    case "connected":
      return "Connected";
    case "connecting":
      return "Connecting…";
    case "failed":
      return row.error ?? "Failed";
    default:
      return "Not connected";
  }
}

// The port once the kind changes: a port left at the old kind's default (or
// empty) moves to the new kind's; one the person typed stays.
export function portFor(port: string, from: Driver, to: Driver): string {
  const t = port.trim();
  return t === "" || t === kDefaultPorts[from] ? (kDefaultPorts[to] ?? "") : port;
}

const kUrlDrivers: Record<string, Driver> = {
  postgres: "postgres",
  postgresql: "postgres",
  mysql: "mysql",
  mariadb: "mysql",
};
// Both servers' spellings of the TLS setting, as the form's choices.
const kUrlSsl: Record<string, SslMode> = {
  disable: "disable",
  disabled: "disable",
  prefer: "prefer",
  preferred: "prefer",
  require: "require",
  required: "require",
  "verify-ca": "verify-ca",
  verify_ca: "verify-ca",
  "verify-full": "verify",
  verify_identity: "verify",
};

function decoded(text: string): string | null {
  try {
    return decodeURIComponent(text);
  } catch {
    return null;
  }
}

// The fields a server URL names ("postgres://user:pw@host:5432/db?sslmode=require"),
// or null when the text is not one; what the URL leaves out is left as it was.
export function fieldsFromUrl(text: string): Partial<FormFields> | null {
  const t = text.trim();
  const scheme = /^([a-z][a-z0-9+.-]*):\/\//i.exec(t);
  const driver = scheme ? kUrlDrivers[scheme[1].toLowerCase()] : undefined;
  if (!scheme || !driver || t.length > 4096) return null;
  let url: URL;
  try {
    url = new URL("db" + t.slice(scheme[1].length));
  } catch {
    return null;
  }
  const [user, password, database] = [decoded(url.username), decoded(url.password), decoded(url.pathname.replace(/^\//, ""))];
  if (user === null || password === null || database === null) return null;
  const fields: Partial<FormFields> = { driver, port: url.port || kDefaultPorts[driver]! };
  const host = url.hostname.replace(/^\[(.*)\]$/, "$1");
  if (host) fields.host = host;
  if (database) fields.database = database;
  if (user) fields.user = user;
  if (password) fields.password = password;
  const ssl = url.searchParams.get("sslmode") ?? url.searchParams.get("ssl-mode");
  if (ssl && kUrlSsl[ssl.toLowerCase()]) fields.ssl = kUrlSsl[ssl.toLowerCase()];
  return fields;
}
