import path from "node:path";
import { describe, it } from "node:test";

import { RuleTester } from "eslint";

import rule, { featuresRoot } from "./feature-imports.js";

RuleTester.describe = describe;
RuleTester.it = it;
RuleTester.itOnly = it.only;

const inFeature = (...parts) => path.join(featuresRoot, ...parts);
const tester = new RuleTester({ languageOptions: { ecmaVersion: 2022, sourceType: "module" } });

tester.run("feature-imports", rule, {
  valid: [
    // A feature's own files, at any depth.
    { code: 'import { a } from "./a";', filename: inFeature("record", "View.tsx") },
    { code: 'import { a } from "../rules";', filename: inFeature("record", "parts", "Field.tsx") },
    { code: 'import { a } from "../../features/record/rules";', filename: inFeature("record", "View.tsx") },
    // Shared code and packages.
    { code: 'import { Button } from "../../components/Button";', filename: inFeature("record", "View.tsx") },
    { code: 'import { useState } from "react";', filename: inFeature("record", "View.tsx") },
    // Code outside the features composes them.
    {
      code: 'import { RecordView } from "../features/record/View";',
      filename: path.join(featuresRoot, "..", "app", "App.tsx"),
    },
  ],
  invalid: [
    { code: 'import { a } from "../ask/rules";', filename: inFeature("record", "View.tsx") },
    { code: 'import { a } from "../../ask/rules";', filename: inFeature("record", "parts", "Field.tsx") },
    { code: 'import { a } from "../../features/ask";', filename: inFeature("record", "View.tsx") },
    { code: 'export { a } from "../ask/rules";', filename: inFeature("record", "index.ts") },
    { code: 'export * from "../ask/rules";', filename: inFeature("record", "index.ts") },
    { code: 'const ask = import("../ask/Ask");', filename: inFeature("record", "View.tsx") },
  ].map((test) => ({ ...test, errors: [{ messageId: "crossFeature" }] })),
});
