// The application shell: quitting, opened links, spend caps, notices.
import { invoke } from "../ipc";
import type { PersonNotice } from "./types";

export const confirmQuit = (title: string, message: string, quit: string, cancel: string) =>
  invoke<boolean>("confirm_quit", { title, message, quit, cancel });
export const takeOpenedLinks = () => invoke<string[]>("take_opened_links");
export const spendCaps = () => invoke<unknown>("spend_caps");
export const setSpendCaps = (caps: unknown) => invoke<unknown>("set_spend_caps", { caps });
export const liftSpendCap = (session: string) => invoke<unknown>("lift_spend_cap", { session });
// Asks to quit: with agents at work the backend first puts its question.
export const quitApp = () => invoke<null>("plugin:process|exit", { code: 0 });
// What the person must be told of in this run; later ones come as
// "person-notice" events.
export const personNotices = () => invoke<PersonNotice[]>("person_notices");
// The backend's requests to the window (the "app-invoke" event) that the
// window has no handler of its own for: the command of that name, with the
// window's own permissions. Only commands of the table, never a plugin's.
export function invokeByName(command: string, args: Record<string, unknown>): Promise<unknown> {
  if (!/^[a-z][a-z0-9_]*$/.test(command)) return Promise.reject(`Command ${command} not found`);
  return invoke<unknown>(command, args);
}

export const ANSWERS_REQUEST_HEADER = "Trelvin-Answers-Request";

// The same call, whose outcome the backend takes as the answer to its
// request `id` (the page gets null): a large result is not carried here
// and back.
export function invokeByNameAnswering(command: string, args: Record<string, unknown>, id: number): Promise<void> {
  if (!/^[a-z][a-z0-9_]*$/.test(command)) return Promise.reject(`Command ${command} not found`);
  return invoke<void>(command, args, { headers: { [ANSWERS_REQUEST_HEADER]: String(id) } });
}
