import { writeFileSync } from "node:fs";
import path from "node:path";

import type { Plugin } from "vite";

// The folder of the npm package a bundled file came from, as package-lock.json
// names it ("node_modules/react", "node_modules/@scope/name", nested ones with
// their parents), or nothing for the interface's own files.
function packageFolder(relative: string): string | undefined {
  const parts = relative.split(path.sep);
  const last = parts.lastIndexOf("node_modules");
  const first = parts[last + 1];
  if (last < 0 || first === undefined) return undefined;
  const name = first.startsWith("@") ? parts.slice(last + 1, last + 3) : [first];
  return [...parts.slice(0, last + 1), ...name].join("/");
}

// Lists the npm packages whose modules or assets (the fonts) the build put
// into its output, for the program's licence notices, which must cover each
// one. The list goes where LUMIVARE_BUNDLED_PACKAGES says (the program's
// build sets it); without it nothing is written.
export function bundledPackages(): Plugin {
  let root = process.cwd();
  return {
    name: "lumivare-bundled-packages",
    apply: "build",
    configResolved(config) {
      root = config.root;
    },
    generateBundle(_options, bundle) {
      const target = process.env.LUMIVARE_BUNDLED_PACKAGES;
      if (!target) return;
      const folders = new Set<string>();
      for (const output of Object.values(bundle)) {
        const files = output.type === "chunk" ? output.moduleIds : output.originalFileNames;
        for (const file of files) {
          const folder = packageFolder(path.relative(root, path.resolve(root, file)));
          if (folder) folders.add(folder);
        }
      }
      writeFileSync(target, JSON.stringify([...folders].sort(), null, 2) + "\n");
    },
  };
}
