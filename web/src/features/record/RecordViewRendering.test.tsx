import { act } from "react";
import { afterEach, expect, it, vi } from "vitest";

import { appStore } from "../../shared/store";
import { translate } from "../../i18n/translate";
import { bootstrapReply, defaultScript, recordingScript, sampleRecording, sampleSession } from "../../testing/fakeCore";
import { flush, startPage, unmount } from "../../testing/render";
import { localRecordings, resetLocalRecordingsForTests } from "./localRecordings";

// Each text a component translates as it renders counts that render.
vi.mock("../../i18n/translate", async (importOriginal) => {
  const actual = await importOriginal<typeof import("../../i18n/translate")>();
  return { ...actual, translate: vi.fn(actual.translate) };
});

afterEach(() => {
  unmount();
  resetLocalRecordingsForTests();
});

const renders = (key: string) => vi.mocked(translate).mock.calls.filter(([text]) => text === key).length;
// The heading of the view, the panel's controls, and the timer and meter.
const watched = [
  "You can leave this view. Recording stays under your control.",
  "Stop and save",
  "Recorded duration",
  "Microphone level",
];
const counts = () => watched.map(renders);

it("a poll that moves only the running recording's time and level renders only the timer and the meter", async () => {
  resetLocalRecordingsForTests();
  const running = sampleRecording({ state: "recording", title: "Board meeting", durationMs: 65_000, level: 0.2 });
  const fake = recordingScript([running], { frozen: true });
  const { page } = await startPage({ ...defaultScript(bootstrapReply({ session: sampleSession })), ...fake.handlers });
  await act(async () => appStore.setView("record"));
  await flush();
  const poll = async (change: Record<string, unknown>) => {
    Object.assign(fake.recordings[0]!, change);
    const before = counts();
    await act(async () => void (await localRecordings.refresh()));
    await flush();
    return counts().map((count, index) => count - (before[index] as number));
  };

  expect(
    await poll({ durationMs: 66_000, level: 0.5, sizeBytes: 1_000_000, updatedAt: "2026-12-16T09:43:00.000Z" }),
  ).toEqual([0, 0, 1, 1]);
  expect(page.querySelector(".local-record-timer")?.textContent).toBe("1:06");
  expect(page.querySelector<HTMLMeterElement>(".local-record-level")?.value).toBe(0.5);

  // A change the panel shows renders it (and the frame, which shows the title too).
  expect((await poll({ title: "Board meeting, part 2" }))[1]).toBe(1);
  expect(page.querySelector(".local-record-title")?.textContent).toBe("Board meeting, part 2");
});
