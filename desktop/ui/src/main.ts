import { mount } from "svelte";
import App from "./App.svelte";
import "./styles.css";
import { installEventHook } from "./lib/ipc";
import { conversations, ws } from "./lib/app.svelte";
import { heldTranscript, startAppInvoke, windowHandlers } from "./lib/appInvoke";
import { seeAppHandler } from "./lib/seeApp/answer";
import { seeAppWindow, startViewTracking } from "./lib/seeApp/screen.svelte";
import { appControlHandlers, beside, uiSettings } from "./lib/appControl/page.svelte";
import { runAppCommand } from "./lib/appControl/window.svelte";
import { paneView } from "./lib/git/open.svelte";
import { panels } from "./lib/panels.svelte";

installEventHook();
startViewTracking();
startAppInvoke(
  windowHandlers(
    (session) => {
      const conv = conversations.byTab.get(session);
      if (!conv) return null;
      const savedId = ws.tabs.find((t) => t.id === session)?.saved_id;
      return heldTranscript(conv, typeof savedId === "number" ? savedId : null);
    },
    [
      ["see_app", seeAppHandler(seeAppWindow)],
      ["app_command", (args) => runAppCommand(args)],
      ...appControlHandlers({
        isOpenTab: (session) => ws.tabs.some((t) => t.id === session),
        // A panel hidden from the rail closes when it is the one open.
        closePanel: (panel) => void (panels.side === panel && (panels.side = null)),
        // The tab on screen shows its chat, where the file opens beside it.
        open: (file) => {
          beside.file = file;
          if (ws.active === file.session && paneView.shown !== "channels") paneView.shown = null;
        },
      }),
    ],
    () => uiSettings.get("cadReview") === true,
  ),
);

const target = document.getElementById("app");
if (target) mount(App, { target });
