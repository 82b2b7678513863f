import { mount } from "svelte";
import App from "./App.svelte";
import "./styles.css";
import { installEventHook } from "./lib/ipc";
import { conversations, ws } from "./lib/app.svelte";
import { heldTranscript, startAppInvoke, windowHandlers } from "./lib/appInvoke";
import { appControlHandlers } from "./lib/appControl/page.svelte";

installEventHook();
startAppInvoke(
  windowHandlers((session) => {
    const conv = conversations.byTab.get(session);
    if (!conv) return null;
    const savedId = ws.tabs.find((t) => t.id === session)?.saved_id;
    return heldTranscript(conv, typeof savedId === "number" ? savedId : null);
  }, appControlHandlers({ isOpenTab: (session) => ws.tabs.some((t) => t.id === session) })),
);

const target = document.getElementById("app");
if (target) mount(App, { target });
