// Desktop notifications through the notification plugin.
import { invoke } from "../ipc";

export const notify = (title: string, body: string) =>
  invoke<null>("plugin:notification|notify", { options: { title, body } });
