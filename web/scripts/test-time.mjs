// How long the Chromium test files wait. A loaded or small machine (two
// cores, other test programs beside) draws the same screens several times
// slower, and a sanitized test build's CTest runs set
// LUMIVARE_TEST_TIME_FACTOR for every test that waits (cmake/layers.cmake,
// tests/support/test_time.py on the Python side): every wait for something
// the page must do is that many times longer there. Waits that let time
// pass on purpose (a step's pause) stay as they are.

import os from "node:os";

/** The build's time factor, at least 1. */
export function timeFactor() {
  const factor = Number.parseFloat(process.env.LUMIVARE_TEST_TIME_FACTOR ?? "1");
  return Number.isFinite(factor) && factor >= 1 ? factor : 1;
}

/** milliseconds, stretched by the build's time factor. */
export const scaled = (milliseconds) => Math.round(milliseconds * timeFactor());

/**
 * How many pages a test file keeps open at once: up to four, but no more
 * than the cores this process may run on (taskset and CPU quotas count),
 * since each page's renderer keeps a core busy while it lays out.
 */
export function pagesAtOnce() {
  return Math.max(1, Math.min(4, os.availableParallelism()));
}
