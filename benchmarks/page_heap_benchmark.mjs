#!/usr/bin/env node
// The page's own JavaScript heap over a long recording with the record view
// open and the live transcript moving: the built interface alone in Debian's
// Chromium against the scripted core (web/src/testing/fakeCore.ts), its
// heap read after a full collection every S seconds, with the page's DOM
// node and listener counts. Whatever the page keeps per poll shows as a heap
// that keeps growing after the first readings.
//
//   node benchmarks/page_heap_benchmark.mjs [--minutes M] [--every S] [--speed X] <export folder>
//
// --speed X runs the page's timers of 200 ms and more X times faster (10 by
// default), so ten minutes hold the polls of a hundred. The scripted core
// moves the live transcript on at every capture_status (a new partial text,
// a finished segment every 20 polls, the last few kept as the core does)
// and its own log of calls is emptied before each reading, so only the
// page's memory is counted.

import { createRequire } from "node:module";
import process from "node:process";
import { parseArgs } from "node:util";

import { injectFakeCore, serveExport } from "../web/scripts/fake-page.mjs";

// The web interface's own copy of Playwright.
const { chromium } = createRequire(
  new URL("../web/package.json", import.meta.url),
)("playwright-core");

const { values, positionals } = parseArgs({
  allowPositionals: true,
  options: {
    minutes: { type: "string", default: "10" },
    every: { type: "string", default: "30" },
    speed: { type: "string", default: "10" },
  },
});
if (positionals.length !== 1) {
  console.error(
    "usage: page_heap_benchmark.mjs [--minutes M] [--every S] [--speed X] <export folder>",
  );
  process.exit(2);
}
const minutes = Number(values.minutes);
const every = Number(values.every);
const speed = Number(values.speed);

const server = await serveExport(positionals[0]);
const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: ["--headless", "--no-sandbox", "--disable-gpu"],
});
try {
  const context = await browser.newContext({
    viewport: { width: 412, height: 700 },
  });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await page.addInitScript((speed) => {
    const setTimer = window.setTimeout;
    window.setTimeout = (run, ms, ...rest) =>
      setTimer(run, ms >= 200 ? ms / speed : ms, ...rest);
  }, speed);
  await injectFakeCore(page, {
    session: true,
    setup: `const store = fake.recordingScript([fake.sampleRecording({ title: 'Design review', state: 'recording',
        durationMs: 0, level: 0.5, liveRequested: true, asset: null,
        liveTranscript: { state: 'listening', revision: 1, partial: '', gap: false, reason: null, segments: [] } })]);
      for (const [command, handler] of Object.entries(store.handlers)) core.on(command, handler);
      window.__polls = 0;
      core.on('capture_status', (args) => {
        const polls = ++window.__polls;
        const record = store.recordings[0];
        const overlay = record.liveTranscript;
        overlay.revision += 1;
        overlay.partial = 'words heard so far ' + polls;
        record.level = (polls % 10) / 10;
        if (polls % 20 === 0) {
          overlay.segments.push({ id: 's' + polls, text: 'Segment ' + polls + ' of the meeting.' });
          if (overlay.segments.length > 3) overlay.segments.shift();
        }
        return store.handlers.capture_status(args);
      });`,
  });
  await page.goto(`${server.origin}/`);
  await page.waitForSelector(".app-footer");
  await page.evaluate(() =>
    window.__fakeCore.emit("desktop:navigate", { view: "record" }),
  );
  await page.waitForSelector(".local-record-live");
  const cdp = await context.newCDPSession(page);
  await cdp.send("HeapProfiler.enable");

  const readings = [];
  const started = Date.now();
  const read = async () => {
    await page.evaluate(() => {
      window.__fakeCore.calls.length = 0;
    });
    await cdp.send("HeapProfiler.collectGarbage");
    await cdp.send("HeapProfiler.collectGarbage");
    const heap = await cdp.send("Runtime.getHeapUsage");
    const dom = await cdp.send("Memory.getDOMCounters");
    const reading = {
      seconds: Math.round((Date.now() - started) / 1000),
      polls: await page.evaluate(() => window.__polls),
      heapKiB: Math.round(heap.usedSize / 1024),
      nodes: dom.nodes,
      listeners: dom.jsEventListeners,
    };
    readings.push(reading);
    console.log(JSON.stringify(reading));
  };
  for (const end = started + minutes * 60_000; Date.now() < end;) {
    await read();
    await new Promise((resolve) => setTimeout(resolve, every * 1000));
  }
  await read();
  const [, second] = readings;
  const last = readings.at(-1);
  const heaps = readings.slice(1).map((reading) => reading.heapKiB);
  console.log(
    `polls ${last.polls}; heap after the first reading: ${second.heapKiB} KiB, smallest ${Math.min(...heaps)},` +
      ` largest ${Math.max(...heaps)}, last ${last.heapKiB} (${last.heapKiB - second.heapKiB >= 0 ? "+" : ""}${
        last.heapKiB - second.heapKiB
      } KiB); nodes ${second.nodes} -> ${last.nodes}; listeners ${second.listeners} -> ${last.listeners}`,
  );
  if (errors.length > 0) {
    console.error("page errors:", errors.slice(0, 5));
    process.exitCode = 1;
  }
} finally {
  await browser.close();
  server.close();
}
