// Lint rules of the web interface: the rules of React hooks, the
// accessibility rules of JSX, imports that run only from the frame to the
// features to the shared code, and no name left unused.
import { defineConfig } from "eslint/config";
import jsxA11y from "eslint-plugin-jsx-a11y";
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

import layerImports from "./lint/layer-imports.js";

export default defineConfig(
  { ignores: ["node_modules/", "dist/", "dist-bridge/"] },
  {
    files: ["**/*.{js,mjs,ts,tsx,mts}"],
    languageOptions: { parser: tseslint.parser },
    linterOptions: { reportUnusedDisableDirectives: "error" },
    plugins: { lumivare: { rules: { "layer-imports": layerImports } }, "@typescript-eslint": tseslint.plugin },
    rules: {
      "lumivare/layer-imports": "error",
      "@typescript-eslint/no-unused-vars": "error",
    },
  },
  {
    files: ["src/**/*.{ts,tsx}"],
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
    },
  },
  { files: ["src/**/*.tsx"], ...jsxA11y.flatConfigs.recommended },
);
