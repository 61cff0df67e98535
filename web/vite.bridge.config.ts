import { defineConfig } from "vite";

import { bundledPackages } from "./bundledPackages.ts";

// The page bridge (src/bridge/pageScript/): one classic script, no module
// syntax and no global names of its own, for the shell to put into its
// pages as a user script. It is not an asset of the interface: the shell
// carries its text in the program.
export default defineConfig({
  publicDir: false,
  plugins: [bundledPackages()],
  logLevel: "warn",
  build: {
    outDir: "dist-bridge",
    emptyOutDir: true,
    minify: false,
    sourcemap: false,
    target: "es2022",
    copyPublicDir: false,
    modulePreload: false,
    rollupOptions: {
      input: "src/bridge/pageScript/main.ts",
      output: { format: "iife", strict: true, entryFileNames: "page-bridge.js" },
    },
  },
});
