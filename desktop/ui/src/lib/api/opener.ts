// The person's own programs for links and files, through the opener plugin.
import { invoke } from "../ipc";

export const openUrl = (url: string) => invoke<null>("plugin:opener|open_url", { url });
