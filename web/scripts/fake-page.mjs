// The web interface alone in Chromium with the scripted core of
// src/testing/fakeCore.ts in place of the program: a static server for a
// built export and the script that puts the fake core into a page before
// the interface runs. Used by the screenshots and the browser tests.

import { readFile } from "node:fs/promises";
import http from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";

import ts from "typescript";

const web = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
const TYPES = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".json": "application/json",
  ".png": "image/png",
  ".woff2": "font/woff2",
};

// The program's policy for its main page (src/app/generated_context.cpp),
// but for scripts: the scripted core is put into the page by an injected
// script that builds itself with `new Function`. Styles are held to the
// program's own directive, so a style the program would refuse shows here
// as a policy violation (window.__policyViolations).
const PAGE_POLICY = [
  "default-src 'self'",
  "script-src 'self' 'unsafe-inline' 'unsafe-eval'",
  "style-src 'self' 'unsafe-inline'",
  "img-src 'self' data: blob:",
  "font-src 'self' data:",
  // The scripted core plays its recordings from data URLs, where the
  // program's playback server listens on loopback.
  "media-src 'self' http://127.0.0.1:* data:",
  "connect-src 'self' ipc: http://ipc.localhost https://translations-test.lumivare.invalid/i18n/ https://translations.lumivare.invalid/i18n/",
  "frame-src 'none'",
  "object-src 'none'",
  "base-uri 'self'",
  "form-action 'none'",
  "frame-ancestors 'none'",
].join("; ");

/** Serves the export folder on loopback; resolves with its origin and a close function. */
export async function serveExport(folder) {
  const root = path.resolve(folder);
  const server = http.createServer(async (request, response) => {
    const url = new URL(request.url ?? "/", "http://127.0.0.1");
    let file = path.normalize(path.join(root, decodeURIComponent(url.pathname)));
    if (!file.startsWith(root)) file = path.join(root, "index.html");
    if (url.pathname === "/") file = path.join(root, "index.html");
    try {
      const body = await readFile(file);
      const type = TYPES[path.extname(file)] ?? "application/octet-stream";
      response.writeHead(200, {
        "Content-Type": type,
        ...(type === "text/html" ? { "Content-Security-Policy": PAGE_POLICY } : {}),
      });
      response.end(body);
    } catch {
      response.writeHead(404);
      response.end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { origin: `http://127.0.0.1:${server.address().port}`, close: () => server.close() };
}

let fakeSource = null;

async function fakeCoreSource() {
  fakeSource ??= ts.transpileModule(await readFile(path.join(web, "src/testing/fakeCore.ts"), "utf8"), {
    compilerOptions: { module: ts.ModuleKind.CommonJS, target: ts.ScriptTarget.ES2022 },
  }).outputText;
  return fakeSource;
}

/**
 * Puts the fake core into the page before its scripts run. `setup` is a
 * script run with `fake` (the module) and `core` (the scripted core); the
 * core stays reachable as window.__fakeCore.
 */
export async function injectFakeCore(
  page,
  { locale = "en-US", theme = "light", compact = false, session = false, auth, setup = "" } = {},
) {
  await page.addInitScript(
    ({ fakeSource, locale, theme, compact, session, auth, setup }) => {
      window.__policyViolations = [];
      document.addEventListener("securitypolicyviolation", (event) =>
        window.__policyViolations.push(`${event.violatedDirective} ${event.blockedURI || "inline"}`),
      );
      const exports = {};
      new Function("exports", fakeSource)(exports);
      const fake = exports;
      const reply = fake.bootstrapReply();
      reply.preferences = { ...reply.preferences, locale, theme, compact };
      if (session) reply.session = fake.sampleSession;
      if (auth) reply.capabilities.auth = auth;
      const core = fake.createFakeCore(fake.defaultScript(reply));
      if (setup) new Function("fake", "core", setup)(fake, core);
      window.__LUMIVARE_INTERNALS__ = core.internals;
      window.__fakeCore = core;
    },
    { fakeSource: await fakeCoreSource(), locale, theme, compact, session, auth, setup },
  );
}
