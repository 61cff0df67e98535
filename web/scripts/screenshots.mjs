#!/usr/bin/env node
// Screenshots of the web interface alone, in Debian's Chromium, with the
// scripted core of src/testing/fakeCore.ts in place of the program: the
// states that are hard to reach in the real program (workspace list,
// browser wait, launch error) and a quick look at every view.
//
//   node scripts/screenshots.mjs [--smoke] <export folder> <output folder>
//
// The export folder is a built interface with translations.json beside
// index.html (the program's build leaves one in <build>/web-export).

import { mkdir } from "node:fs/promises";
import path from "node:path";
import process from "node:process";

import { chromium } from "playwright-core";

import { serveExport } from "./fake-page.mjs";
import { catalogTexts, openScenario, scenarios } from "./scenarios.mjs";

const [exportArgument, outFolder] = process.argv.slice(2).filter((argument) => argument !== "--smoke");
if (!exportArgument || !outFolder) {
  console.error("usage: screenshots.mjs [--smoke] <export folder> <output folder>");
  process.exit(2);
}
const exportFolder = path.resolve(exportArgument);
await mkdir(outFolder, { recursive: true });

const { origin, close } = await serveExport(exportFolder);

// --smoke: one signed-in view in one locale and theme, for the test run.
const smoke = process.argv.includes("--smoke");
const only = smoke
  ? new Set(["activity"])
  : process.env.SCREENSHOTS_ONLY
    ? new Set(process.env.SCREENSHOTS_ONLY.split(","))
    : null;
const locales = smoke ? ["en-US"] : (process.env.SCREENSHOT_LOCALES ?? "en-US,de-DE,ar-SA").split(",");
const themes = smoke ? ["light"] : ["light", "dark"];
const translated = await catalogTexts(exportFolder);

const failures = [];
const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: ["--headless", "--no-sandbox", "--disable-gpu"],
});
try {
  for (const [name, scenario] of Object.entries(scenarios)) {
    if (only && !only.has(name)) continue;
    for (const locale of locales) {
      for (const theme of themes) {
        const picture = `${name}-${locale}-${theme}`;
        let opened = null;
        try {
          opened = await openScenario(browser, origin, scenario, { locale, theme, translated, pause: 150 });
          await opened.page.waitForTimeout(250);
          await opened.page.screenshot({ path: path.join(outFolder, `${picture}.png`) });
          if (opened.errors.length > 0) throw new Error(`page errors: ${opened.errors.join("; ")}`);
        } catch (error) {
          failures.push(`${picture}: ${error.message.split("\n")[0]}`);
          console.error(`${picture}: ${error.message}`);
        } finally {
          await opened?.context.close();
        }
      }
    }
  }
} finally {
  await browser.close();
  close();
}
if (failures.length > 0) {
  console.error(`${failures.length} pictures failed:\n  ${failures.join("\n  ")}`);
  process.exit(1);
}
