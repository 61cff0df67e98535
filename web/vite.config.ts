import { readFileSync } from "node:fs";

import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";

import { bundledPackages } from "./bundledPackages.ts";

// The not-found page is one file answered under three paths; the program
// stores identical files once.
function notFoundPaths(): Plugin {
  return {
    name: "lumivare-not-found-paths",
    apply: "build",
    generateBundle() {
      const page = readFileSync(new URL("./public/404.html", import.meta.url));
      for (const fileName of ["404/index.html", "_not-found/index.html"]) {
        this.emitFile({ type: "asset", fileName, source: page });
      }
    },
  };
}

// The two translation service origins are build settings of the program
// (CMake hands them over in the environment); outside CMake they are empty
// and the interface keeps its built-in catalogs.
const origin = (name: string) => JSON.stringify(process.env[name] ?? "");

// The export is served from memory by the desktop program under its own
// origin: absolute asset paths, no inline scripts (the page's policy allows
// scripts from the origin only) and no module preload helper.
export default defineConfig({
  base: "/",
  plugins: [notFoundPaths(), bundledPackages()],
  define: {
    __LUMIVARE_TRANSLATIONS_ORIGIN__: origin("LUMIVARE_TRANSLATIONS_ORIGIN"),
    __LUMIVARE_TRANSLATIONS_TEST_ORIGIN__: origin("LUMIVARE_TRANSLATIONS_TEST_ORIGIN"),
  },
  build: {
    outDir: "dist",
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
    target: "es2022",
  },
  oxc: {
    jsx: { runtime: "automatic" },
  },
  test: {
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    environment: "happy-dom",
    // A guard against a test that hangs, not a measure of speed: on a
    // loaded machine a file's first test (the first render of the whole
    // page) takes well over vitest's 5 s default, and a test cut short
    // leaves its page running into the next ones.
    testTimeout: 60_000,
    globalSetup: ["src/testing/globalSetup.ts"],
    // The page tests run beside the native test programs, which already
    // fill the machine: a worker per core would only make every page wait
    // for a processor. Two keep the files overlapping.
    maxWorkers: 2,
  },
});
