// Which ways out a failed turn's card offers, from the reason it gives: a
// program that is not there or an agent that crashed is fixed in its
// settings, where signing in changes nothing; a reason that speaks of
// signing in, keys or quota, or one not recognised, offers both.
export type TroubleActions = { settings: boolean; signIn: boolean };

const kAuthHint = /sign(ed)? ?(in|out)|log(ged)? ?in|login|auth|credential|api[ _-]?key|token|unauthori[sz]ed|\b40[13]\b|quota|subscription/i;
const kMissing = /^could not start .*: (no such file or directory|permission denied|not a directory)/i;
const kCrash = /the agent process stopped|the agent was closed|the agent stopped before answering|could not start /i;
// Only the reason's start is looked at: it can carry a long stderr tail.
const kLookedAt = 2000;

export function troubleActions(reason: string): TroubleActions {
  const text = reason.slice(0, kLookedAt);
  if (kMissing.test(text)) return { settings: true, signIn: false };
  if (kAuthHint.test(text)) return { settings: true, signIn: true };
  if (kCrash.test(text)) return { settings: true, signIn: false };
  return { settings: true, signIn: true };
}
