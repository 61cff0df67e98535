import { defineConfig } from "vitest/config";

// The export is served from memory by the desktop program under its own
// origin: absolute asset paths, no inline scripts (the page's policy allows
// scripts from the origin only) and no module preload helper.
export default defineConfig({
  base: "/",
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
    environment: "node",
  },
});
