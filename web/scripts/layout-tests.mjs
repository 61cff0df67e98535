#!/usr/bin/env node
// Every screen of the screenshots in Debian's Chromium against the scripted
// core, in the six languages and both themes: no button, label or heading
// whose text does not fit its box; and, in English and Arabic, a focus ring
// on every control the keyboard reaches that can be seen.
//
//   node --test scripts/layout-tests.mjs   (LUMIVARE_WEB_EXPORT = a built export)

import assert from "node:assert/strict";
import { after, describe, it } from "node:test";

import { chromiumSession } from "./browser-session.mjs";
import { focusRingFinding, overflowFindings } from "./layout-checks.mjs";
import { LOCALES, catalogTexts, openScenario, scenarios } from "./scenarios.mjs";
import { pagesAtOnce } from "./test-time.mjs";

const session = chromiumSession();
const translated = await catalogTexts(process.env.LUMIVARE_WEB_EXPORT);
const PAGES = pagesAtOnce();
const THEMES = ["light", "dark"];
// Focus rings depend on the theme and on the direction of the text.
const FOCUS_LOCALES = new Set(["en-US", "ar-SA"]);
const started = Date.now();

const setTheme = (page, theme) =>
  page.evaluate((name) => {
    document.documentElement.dataset.theme = name;
  }, theme);

/** Tabs through the page from its start; the focus ring findings of each control reached. */
async function focusFindings(page) {
  // Sequential navigation starts after the focused point: a stand-in at
  // the top of the page takes the focus and leaves with the first step.
  await page.evaluate(() => {
    const start = document.createElement("span");
    start.tabIndex = -1;
    start.className = "focus-walk-start";
    document.body.prepend(start);
    start.focus();
    window.__focusSeen = new WeakSet();
  });
  const findings = [];
  for (let press = 0; press < 200; press += 1) {
    await page.keyboard.press("Tab");
    const reached = await page.evaluate(() => {
      document.querySelector(".focus-walk-start")?.remove();
      const focused = document.activeElement;
      if (focused && window.__focusSeen.has(focused)) return null;
      if (focused) window.__focusSeen.add(focused);
      return true;
    });
    if (reached === null) break;
    const ring = await page.evaluate(focusRingFinding);
    if (ring === null) break;
    if (ring.finding !== null && ring.finding !== "skipped") findings.push(`${ring.control}: ${ring.finding}`);
  }
  return findings;
}

describe("every screen in every language and both themes", { concurrency: PAGES }, () => {
  after(() => console.log(`# layout checks took ${((Date.now() - started) / 1000).toFixed(1)} s`));
  for (const [name, scenario] of Object.entries(scenarios)) {
    it(`${name}: text fits its box, focus rings show`, async () => {
      const findings = [];
      for (const locale of LOCALES) {
        const { page, context, errors } = await openScenario(session.browser, session.server.origin, scenario, {
          locale,
          theme: THEMES[0],
          translated,
          reducedMotion: "reduce",
        });
        try {
          for (const theme of THEMES) {
            await setTheme(page, theme);
            for (const finding of await page.evaluate(overflowFindings))
              findings.push(`${locale} ${theme}: ${finding}`);
          }
          if (FOCUS_LOCALES.has(locale)) {
            for (const theme of THEMES) {
              await setTheme(page, theme);
              for (const finding of await focusFindings(page)) findings.push(`${locale} ${theme}: ${finding}`);
            }
          }
          assert.deepEqual(errors, [], `${locale}: page errors`);
        } finally {
          await context.close();
        }
      }
      assert.deepEqual(findings, []);
    });
  }
});
