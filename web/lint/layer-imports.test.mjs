import path from "node:path";
import { describe, it } from "node:test";

import { RuleTester } from "eslint";

import rule, { featuresRoot, sourceRoot } from "./layer-imports.js";

RuleTester.describe = describe;
RuleTester.it = it;
RuleTester.itOnly = it.only;

const inFeature = (...parts) => path.join(featuresRoot, ...parts);
const inSource = (...parts) => path.join(sourceRoot, ...parts);
const tester = new RuleTester({ languageOptions: { ecmaVersion: 2022, sourceType: "module" } });

const refused = (messageId, cases) => cases.map((test) => ({ ...test, errors: [{ messageId }] }));

tester.run("layer-imports", rule, {
  valid: [
    // A feature's own files, at any depth.
    { code: 'import { a } from "./a";', filename: inFeature("record", "View.tsx") },
    { code: 'import { a } from "../rules";', filename: inFeature("record", "parts", "Field.tsx") },
    { code: 'import { a } from "../../features/record/rules";', filename: inFeature("record", "View.tsx") },
    // The shared code below, and packages.
    { code: 'import { Button } from "../../components/Button";', filename: inFeature("record", "View.tsx") },
    { code: 'import { appStore } from "../../shared/store";', filename: inFeature("record", "View.tsx") },
    { code: 'import { translate } from "../../../i18n/translate";', filename: inFeature("record", "parts", "A.tsx") },
    { code: 'import { useState } from "react";', filename: inFeature("record", "View.tsx") },
    { code: 'import { invoke } from "../bridge/client";', filename: inSource("shared", "commands.ts") },
    { code: 'import { translate } from "../i18n/translate";', filename: inSource("components", "Button.tsx") },
    // The frame composes the features and uses the shared code.
    { code: 'import { RecordView } from "../features/record/View";', filename: inSource("app", "App.tsx") },
    { code: 'import { appStore } from "../shared/store";', filename: inSource("app", "App.tsx") },
    // The entry and the test support sit outside the layers.
    { code: 'import { DesktopApp } from "./app/DesktopApp";', filename: inSource("main.tsx") },
    { code: 'import { DesktopApp } from "../app/DesktopApp";', filename: inSource("testing", "render.tsx") },
    { code: 'import { render } from "../../testing/render";', filename: inFeature("record", "View.test.tsx") },
  ],
  invalid: [
    ...refused("crossFeature", [
      { code: 'import { a } from "../ask/rules";', filename: inFeature("record", "View.tsx") },
      { code: 'import { a } from "../../ask/rules";', filename: inFeature("record", "parts", "Field.tsx") },
      { code: 'import { a } from "../../features/ask";', filename: inFeature("record", "View.tsx") },
      { code: 'export { a } from "../ask/rules";', filename: inFeature("record", "index.ts") },
      { code: 'export * from "../ask/rules";', filename: inFeature("record", "index.ts") },
      { code: 'const ask = import("../ask/Ask");', filename: inFeature("record", "View.tsx") },
    ]),
    ...refused("sharedImportsFeature", [
      { code: 'import { a } from "../features/record/recording";', filename: inSource("shared", "store.ts") },
      { code: 'import { a } from "../../features/ask";', filename: inSource("shared", "parts", "x.ts") },
      { code: 'export * from "../features/ask/rules";', filename: inSource("components", "index.ts") },
      { code: 'const a = import("../features/ask/Ask");', filename: inSource("i18n", "translate.ts") },
    ]),
    ...refused("importsApp", [
      { code: 'import { a } from "../../app/DesktopApp";', filename: inFeature("record", "View.tsx") },
      { code: 'import { a } from "../../../app";', filename: inFeature("record", "parts", "Field.tsx") },
      { code: 'import { a } from "../app/useBootstrap";', filename: inSource("shared", "store.ts") },
      { code: 'export { a } from "../app/TabFrame";', filename: inSource("components", "Icon.tsx") },
    ]),
  ],
});
