// The account: signing in through the browser, whether someone is signed
// in, the profile, and the e-mail confirmation.
import { invoke, listen, type Unlisten } from "../ipc";

export type AccountProfile = { name: string; email: string; avatar: string | null; email_verified: boolean };
export type ResendOutcome = "sent" | "already_verified" | "too_soon" | "not_configured" | "failed";

// "browser sign-in (renewable)" or "browser sign-in".
export const login = () => invoke<string>("login");
export const signedIn = () => invoke<boolean>("signed_in");
export const accountProfile = () => invoke<AccountProfile | null>("account_profile");
export const emailUnconfirmed = (recheck: boolean) => invoke<boolean>("email_unconfirmed", { recheck });
export const resendConfirmation = () => invoke<ResendOutcome>("resend_confirmation");

// The sign-in page, sent before the browser is tried, so the window can
// offer it when no browser opens.
export const onLoginUrl = (handler: (url: string) => void): Unlisten =>
  listen("login-url", (payload) => {
    if (typeof payload === "string") handler(payload);
  });

// The address comes from the service: only https (plain http only to this
// machine) is offered as a link, as the backend opens only those; anything
// else is shown as text.
export function signInPageIsLink(url: string): boolean {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  if (parsed.protocol === "https:") return parsed.hostname !== "";
  if (parsed.protocol !== "http:") return false;
  const host = parsed.hostname;
  return host === "localhost" || host === "[::1]" || /^127\.\d+\.\d+\.\d+$/.test(host);
}
