#!/usr/bin/env node
// Every screen of the screenshots in Debian's Chromium against the scripted
// core, in the six languages and both themes: no button, label or heading
// whose text does not fit its box.
//
//   node --test scripts/layout-tests.mjs   (LUMIVARE_WEB_EXPORT = a built export)

import assert from "node:assert/strict";
import { after, describe, it } from "node:test";

import { chromiumSession } from "./browser-session.mjs";
import { overflowFindings } from "./layout-checks.mjs";
import { LOCALES, catalogTexts, openScenario, scenarios, viewportOf } from "./scenarios.mjs";

const session = chromiumSession();
const translated = await catalogTexts(process.env.LUMIVARE_WEB_EXPORT);
const THEMES = ["light", "dark"];
const started = Date.now();

const setTheme = (page, theme) =>
  page.evaluate((name) => {
    document.documentElement.dataset.theme = name;
  }, theme);

describe("every screen in every language and both themes", { concurrency: 4 }, () => {
  after(() => console.log(`# layout checks took ${((Date.now() - started) / 1000).toFixed(1)} s`));
  for (const [name, scenario] of Object.entries(scenarios)) {
    it(`${name}: text fits its box`, async () => {
      const context = await session.browser.newContext({ viewport: viewportOf(scenario), reducedMotion: "reduce" });
      context.setDefaultTimeout(10_000);
      const findings = [];
      try {
        for (const locale of LOCALES) {
          const { page, errors } = await openScenario(context, session.server.origin, scenario, {
            locale,
            theme: THEMES[0],
            translated,
          });
          for (const theme of THEMES) {
            await setTheme(page, theme);
            for (const finding of await page.evaluate(overflowFindings))
              findings.push(`${locale} ${theme}: ${finding}`);
          }
          assert.deepEqual(errors, [], `${locale}: page errors`);
          await page.close();
        }
      } finally {
        await context.close();
      }
      assert.deepEqual(findings, []);
    });
  }
});
