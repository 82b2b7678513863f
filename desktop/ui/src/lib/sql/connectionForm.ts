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

export const blankForm = (): FormFields => ({
  name: "",
  driver: "postgres",
  host: "",
  port: "",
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
