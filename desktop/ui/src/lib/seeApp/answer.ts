// The window's answer to the backend's "see_app": the tab on screen
// described, unless the caller's own tab is open and another is on screen.
import type { WindowHandler } from "../appInvoke";

export const OTHER_TAB = "The person is looking at another tab, not yours: nothing of it is shown to you.";
export const NO_TAB_OF_YOUR_OWN = "You have no tab of your own; this is the tab on screen.";

export type SeeAppWindow = {
  isOpenTab: (id: string) => boolean;
  onScreen: () => string | null;
  // Collected synchronously, at the moment of the request.
  describeOnScreen: () => string;
};

export function answerSeeApp(args: Record<string, unknown>, window: SeeAppWindow): string {
  const session = typeof args.session === "string" ? args.session : null;
  const own = session !== null && window.isOpenTab(session);
  const shown = window.onScreen();
  if (own && shown !== null && shown !== session) return OTHER_TAB;
  const text = window.describeOnScreen();
  return own ? text : `${NO_TAB_OF_YOUR_OWN}\n${text}`;
}

export function seeAppHandler(window: SeeAppWindow): WindowHandler {
  return (args) => answerSeeApp(args, window);
}
