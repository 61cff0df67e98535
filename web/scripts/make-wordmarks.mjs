#!/usr/bin/env node
// Draws the two wordmark images (403 by 80, RGBA, transparent) with the
// interface's own font in Debian's Chromium:
//
//   node scripts/make-wordmarks.mjs
//
// writes public/lumivare-logo-dark.png (dark ink, for light surfaces) and
// public/lumivare-logo-light.png (light ink, for dark surfaces). The images
// are committed; run this again only when the wordmark changes.

import { readFile, writeFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { chromium } from "playwright-core";

const web = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
const font = await readFile(
  path.join(web, "node_modules/@fontsource-variable/plus-jakarta-sans/files/plus-jakarta-sans-latin-wght-normal.woff2"),
);

function page(ink, mark) {
  return `<!doctype html><html><head><style>
@font-face { font-family: "Jakarta"; font-weight: 200 800; src: url(data:font/woff2;base64,${font.toString("base64")}) format("woff2"); }
html, body { margin: 0; background: transparent; }
.mark { width: 403px; height: 80px; display: flex; align-items: center; gap: 16px; padding-left: 4px; box-sizing: border-box; }
.glyph { width: 62px; height: 62px; }
.name { font-family: "Jakarta"; font-weight: 750; font-size: 60px; letter-spacing: -2px; color: ${ink}; line-height: 1; padding-bottom: 6px; }
</style></head><body><div class="mark">
<svg class="glyph" viewBox="0 0 62 62" aria-hidden="true">
  <rect x="2" y="2" width="58" height="58" rx="17" fill="${mark}"/>
  <path d="M20 16v30h22" fill="none" stroke="#fff" stroke-width="8" stroke-linecap="round" stroke-linejoin="round"/>
  <circle cx="42" cy="20" r="5" fill="#fff"/>
</svg>
<span class="name">Lumivare</span></div></body></html>`;
}

const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: ["--headless", "--no-sandbox", "--disable-gpu"],
});
try {
  const context = await browser.newContext({ viewport: { width: 403, height: 80 }, deviceScaleFactor: 1 });
  const tab = await context.newPage();
  for (const [file, ink, mark] of [
    ["lumivare-logo-dark.png", "#101828", "#f25c2a"],
    ["lumivare-logo-light.png", "#f4f5f7", "#f77d50"],
  ]) {
    await tab.setContent(page(ink, mark));
    await tab.evaluate(() => document.fonts.ready);
    const image = await tab.locator(".mark").screenshot({ omitBackground: true });
    await writeFile(path.join(web, "public", file), image);
  }
} finally {
  await browser.close();
}
