// The Chromium test files' shared session: a built export served on
// loopback and Debian's Chromium, started before a file's tests and
// closed after them.

import assert from "node:assert/strict";
import { after, before } from "node:test";

import { chromium } from "playwright-core";

import { injectFakeCore, serveExport } from "./fake-page.mjs";

/** Registers the session's start and end; its `server` and `browser` are set once the tests run. */
export function chromiumSession() {
  const session = { server: null, browser: null };
  before(async () => {
    const exportFolder = process.env.LUMIVARE_WEB_EXPORT;
    assert.ok(exportFolder, "LUMIVARE_WEB_EXPORT names the built interface");
    session.server = await serveExport(exportFolder);
    session.browser = await chromium.launch({
      executablePath: "/usr/bin/chromium",
      args: ["--headless", "--no-sandbox", "--disable-gpu"],
    });
  });
  after(async () => {
    await session.browser?.close();
    session.server?.close();
  });
  return session;
}

/**
 * A signed-in page of the session, showing the Record view, with a
 * recording store of these recordings (a script over `fake`) reachable as
 * window.__recordings, its command handlers as window.__recordingHandlers.
 */
export async function openRecordingPage(session, recordings = "[]", options = "{}", theme = "light", locale = "en-US") {
  const context = await session.browser.newContext({ viewport: { width: 412, height: 700 } });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await injectFakeCore(page, {
    session: true,
    theme,
    locale,
    setup: `const store = fake.recordingScript(${recordings}, ${options});
      for (const [command, handler] of Object.entries(store.handlers)) core.on(command, handler);
      window.__recordings = store.recordings;
      window.__recordingHandlers = store.handlers;`,
  });
  await page.goto(`${session.server.origin}/`);
  await page.waitForSelector(".app-footer");
  await page.evaluate(() => window.__fakeCore.emit("desktop:navigate", { view: "record" }));
  return { page, errors, close: () => context.close() };
}
