// The window's copy of the person's agent choice, kept across restarts.
import { kAgentChoiceKey, readAgentChoice, type AgentChoice } from "./agents";

const storage = () => (typeof localStorage === "undefined" ? null : localStorage);

export const agentChoice = $state<AgentChoice>(readAgentChoice(storage()?.getItem(kAgentChoiceKey) ?? null));

function keep(): void {
  try {
    storage()?.setItem(kAgentChoiceKey, JSON.stringify(agentChoice));
  } catch {
    // Kept for this run only.
  }
}

export function chooseDefaultAgent(key: string): void {
  agentChoice.chosen = key;
  keep();
}

export function noteAgentUsed(key: string): void {
  if (key === "" || agentChoice.last === key) return;
  agentChoice.last = key;
  keep();
}
