// What the New tab dialog asks `create_agent` for, per kind of tab.
import type { CreateAgent } from "./api/sessions";
import type { TabKind } from "./api/types";

export type NewTabForm = {
  kind: TabKind;
  agent: string;
  folder: string;
  branch: string;
  remoteHost: string;
  remotePath: string;
};

// A typed folder is the tab's own (`space`); the tab joins the group named
// after the folder, not the group of whichever tab is shown. A folder tab
// stays on the checkout as it is; a worktree tab gets a branch of its own,
// the typed one or (given as empty) one named for it.
function folderGroup(folder: string): CreateAgent {
  const name = folder.trim().split("/").filter(Boolean).at(-1);
  return name && name !== "~" ? { group: name } : {};
}

export function newTabArgs(form: NewTabForm): CreateAgent {
  const agent: CreateAgent = form.agent ? { acpAgent: form.agent } : {};
  switch (form.kind) {
    case "chat":
      return { chat: "chat", ...agent };
    case "local":
      return { space: form.folder.trim(), ...folderGroup(form.folder), autoBranch: false, ...agent };
    case "worktree":
      return { space: form.folder.trim(), ...folderGroup(form.folder), autoBranch: true, branch: form.branch.trim(), ...agent };
    case "remote":
      return { remoteHost: form.remoteHost.trim(), remotePath: form.remotePath.trim(), ...agent };
  }
}
