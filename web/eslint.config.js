// Lint rules of the web interface: the rules of React hooks, feature
// folders that stay independent of each other, and no name left unused.
import { defineConfig } from "eslint/config";
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

import featureImports from "./lint/feature-imports.js";

export default defineConfig(
  { ignores: ["node_modules/", "dist/"] },
  {
    files: ["**/*.{js,mjs,ts,tsx,mts}"],
    languageOptions: { parser: tseslint.parser },
    linterOptions: { reportUnusedDisableDirectives: "error" },
    plugins: { lumivare: { rules: { "feature-imports": featureImports } }, "@typescript-eslint": tseslint.plugin },
    rules: {
      "lumivare/feature-imports": "error",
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
);
