import { mount } from "svelte";
import App from "./App.svelte";
import "./styles.css";
import { installEventHook } from "./lib/ipc";

installEventHook();

const target = document.getElementById("app");
if (target) mount(App, { target });
