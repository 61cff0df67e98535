import { act, createRef } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { accessibleName } from "../../testing/accessibleName";
import { click, render, unmount } from "../../testing/render";
import { RecordingPlayer } from "./RecordingPlayer";

afterEach(() => unmount());

async function openPlayer(knownSeconds = 65) {
  const audioRef = createRef<HTMLAudioElement>();
  const onFailed = vi.fn();
  const view = await render(
    <RecordingPlayer src="http://127.0.0.1:1/t" audioRef={audioRef} knownSeconds={knownSeconds} onFailed={onFailed} />,
  );
  const audio = audioRef.current!;
  const play = vi.spyOn(audio, "play").mockImplementation(() => Promise.resolve());
  const pause = vi.spyOn(audio, "pause").mockImplementation(() => undefined);
  const slider = view.querySelector<HTMLInputElement>('input[type="range"]')!;
  const toggle = view.querySelector<HTMLButtonElement>("button")!;
  // The element's own state, as the engine would move it.
  const media = (property: "currentTime" | "duration", value: number, event: string) =>
    act(async () => {
      Object.defineProperty(audio, property, { configurable: true, writable: true, value });
      audio.dispatchEvent(new Event(event));
    });
  return { view, audio, play, pause, slider, toggle, onFailed, media };
}

describe("the saved recording's player", () => {
  it("has named controls of its own in place of the engine's unnamed slider", async () => {
    const { view, audio, slider, toggle } = await openPlayer();
    expect([audio.hasAttribute("controls"), audio.getAttribute("preload"), audio.getAttribute("src")]).toEqual([
      false,
      "metadata",
      "http://127.0.0.1:1/t",
    ]);
    expect([accessibleName(slider), accessibleName(toggle)]).toEqual(["Saved recording playback", "Play"]);
    expect(view.querySelectorAll("button, input")).toHaveLength(2);
  });

  it("says where playback is and how long the recording lasts, as the file tells", async () => {
    const { slider, media } = await openPlayer(65);
    // Before the file's length is known: the recording's own.
    expect([slider.getAttribute("aria-valuetext"), slider.max, slider.value]).toEqual(["0:00 of 1:05", "65", "0"]);
    await media("duration", 70.4, "durationchange");
    await media("currentTime", 23.6, "timeupdate");
    expect([slider.getAttribute("aria-valuetext"), slider.max]).toEqual(["0:23 of 1:10", "70.4"]);
    // A file whose length never shows keeps the recording's.
    await media("duration", Number.NaN, "durationchange");
    expect(slider.getAttribute("aria-valuetext")).toBe("0:23 of 1:05");
  });

  it.each<[string, number]>([
    ["a move of the slider", 40],
    ["the start", 0],
  ])("moves playback to %s", async (_name, to) => {
    const { audio, slider, media } = await openPlayer(65);
    await media("currentTime", 12, "timeupdate");
    await act(async () => {
      // The value as the keyboard (arrows, Home, End) or a drag sets it.
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(slider, String(to));
      slider.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(audio.currentTime).toBe(to);
    expect(slider.getAttribute("aria-valuetext")).toBe(`0:${String(to).padStart(2, "0")} of 1:05`);
  });

  it("plays and pauses from one toggle whose pressed state follows the element", async () => {
    const { audio, play, pause, toggle, media } = await openPlayer();
    Object.defineProperty(audio, "paused", {
      configurable: true,
      get: () => play.mock.calls.length === pause.mock.calls.length,
    });
    expect(toggle.getAttribute("aria-pressed")).toBe("false");
    await click(toggle);
    expect(play).toHaveBeenCalledTimes(1);
    await act(async () => void audio.dispatchEvent(new Event("play")));
    expect([toggle.getAttribute("aria-pressed"), accessibleName(toggle)]).toEqual(["true", "Play"]);
    await click(toggle);
    expect(pause).toHaveBeenCalledTimes(1);
    await act(async () => void audio.dispatchEvent(new Event("pause")));
    expect(toggle.getAttribute("aria-pressed")).toBe("false");
    await media("currentTime", 65, "ended");
    expect(toggle.getAttribute("aria-pressed")).toBe("false");
  });

  it("reports a failed file and leaves the slider unusable without a length", async () => {
    const { audio, slider, onFailed } = await openPlayer(0);
    expect(slider.disabled).toBe(true);
    await act(async () => void audio.dispatchEvent(new Event("error")));
    expect(onFailed).toHaveBeenCalledTimes(1);
  });
});
