// A notes vault: its folder picked, its index brought up to date, searched,
// a note read with what links to it and what it resembles, and the graph
// of the notes around one.
import { invoke } from "../ipc";

export type SyncReport = { notes: number; embedded: number; pending: number; model_ready: boolean };
export type SearchHit = { path: string; snippet: string };
export type SimilarNote = { path: string; score: number | null };
export type NoteLinks = { out: string[]; back: string[]; similar: SimilarNote[]; mentions: string[] };
export type GraphNode = { path: string; title: string };
export type GraphEdge = { a: string; b: string; kind: "link" | "near"; w: number };
export type NoteGraph = { nodes: GraphNode[]; edges: GraphEdge[] };
// The "notes-model" event: the embedding model's download as it goes.
export type ModelProgress = { received: number; total: number; done: boolean; error: string | null };

// null when the person closed the dialog without choosing.
export const notesPickVault = () => invoke<string | null>("notes_pick_vault");
export const notesRefresh = (vault: string) => invoke<SyncReport>("notes_refresh", { vault });
export const notesSearch = (vault: string, query: string) => invoke<SearchHit[]>("notes_search", { vault, query });
export const notesRead = (vault: string, path: string) => invoke<string>("notes_read", { vault, path });
export const notesLinks = (vault: string, path: string) => invoke<NoteLinks>("notes_links", { vault, path });
// The whole vault when `center` is null; else the notes within `hops` steps.
export const notesGraph = (vault: string, center: string | null, hops: number | null) =>
  invoke<NoteGraph>("notes_graph", { vault, center, hops });

// Display preferences handed to the backend, which keeps nothing of them on
// this desktop; the window sends them all the same and ignores the answer.
export const playAnimations = (on: boolean) => invoke<null>("play_animations", { on });
export const setMagnification = (on: boolean) => invoke<null>("set_magnification", { on });
