import { act, useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { deferred } from "../testing/fakeCore";
import { flush, render, setVisibility, unmount } from "../testing/render";
import { usePolling, type PollOptions, type StillCurrent } from "./usePolling";

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  unmount();
  vi.useRealTimers();
  setVisibility("visible");
});

/** A poll whose runs are recorded; each run waits until the test answers it. */
function poller() {
  const runs: Array<{ current: StillCurrent; answer(): void }> = [];
  const run = (current: StillCurrent) => {
    const reply = deferred<void>();
    runs.push({ current, answer: () => reply.resolve() });
    return reply.promise;
  };
  function Probe(options: PollOptions) {
    usePolling(run, options);
    return null;
  }
  return { runs, Probe };
}

const advance = (ms: number) => act(async () => void vi.advanceTimersByTime(ms));

describe("the polling schedule", () => {
  it("fixed: a run at once, one per period, and none on the timer while one is in flight", async () => {
    const { runs, Probe } = poller();
    await render(<Probe enabled every={1000} />);
    expect(runs).toHaveLength(1);
    await advance(1000);
    expect(runs).toHaveLength(1);
    await act(async () => runs[0]!.answer());
    await advance(1000);
    expect(runs).toHaveLength(2);
  });

  it("after: the next run follows the end of the previous one by the period", async () => {
    const { runs, Probe } = poller();
    await render(<Probe enabled every={1000} spacing="after" />);
    await advance(5000);
    expect(runs).toHaveLength(1);
    await act(async () => runs[0]!.answer());
    await advance(999);
    expect(runs).toHaveLength(1);
    await advance(1);
    expect(runs).toHaveLength(2);
  });

  it.each<["fixed" | "after"]>([["fixed"], ["after"]])(
    "%s: pauses while the page is hidden and runs at once when it shows again",
    async (spacing) => {
      const { runs, Probe } = poller();
      await render(<Probe enabled every={1000} spacing={spacing} />);
      await act(async () => runs[0]!.answer());
      setVisibility("hidden");
      await advance(10_000);
      expect(runs).toHaveLength(1);
      setVisibility("visible");
      await flush();
      expect(runs).toHaveLength(2);
    },
  );

  it.each<["fixed" | "after"]>([["fixed"], ["after"]])(
    "%s: a restart runs at once, drops the older run's reply and keeps its own schedule",
    async (spacing) => {
      const { runs, Probe } = poller();
      let restart: (key: string) => void = () => {};
      function Host() {
        const [key, setKey] = useState("a");
        restart = setKey;
        return <Probe enabled every={1000} spacing={spacing} restartKey={key} />;
      }
      await render(<Host />);
      await act(async () => restart("b"));
      expect(runs).toHaveLength(2);
      await act(async () => runs[0]!.answer());
      expect([runs[0]!.current(), runs[1]!.current()]).toEqual([false, true]);
      await act(async () => runs[1]!.answer());
      await advance(1000);
      expect(runs).toHaveLength(3);
    },
  );
});
