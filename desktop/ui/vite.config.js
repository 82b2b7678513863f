import { defineConfig } from "vite";
import { svelte } from "@sveltejs/vite-plugin-svelte";

// The output is embedded into the executable (compressed, with one
// content-security hash per script), so nothing may be inlined as script
// into index.html and every file name carries its content hash.
export default defineConfig({
  plugins: [svelte()],
  clearScreen: false,
  server: { port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    target: "safari16",
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
  },
  test: {
    include: ["src/**/*.test.ts"],
    // The suite runs beside the whole C++ suite: a first import that
    // compiles the app's modules can take seconds on a busy machine.
    testTimeout: 30000,
    hookTimeout: 30000,
  },
});
