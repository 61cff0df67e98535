// The Chromium test files' shared session: a built export served on
// loopback and Debian's Chromium, started before a file's tests and
// closed after them.

import assert from "node:assert/strict";
import { after, before } from "node:test";

import { chromium } from "playwright-core";

import { serveExport } from "./fake-page.mjs";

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
