// The recording durations of ready meetings, read once per meeting and
// recording when its detail shows, keyed by "<meeting id>\n<recording id>".

import { useEffect, useState } from "react";

import { apiRequest } from "../../shared/commands";
import { text } from "../../shared/replies";
import { durationFrom, type MeetingSession, type RecordingDuration } from "./meetings";

/** `current` tells whether a reply still belongs to this view and session. */
export function useRecordingDurations(
  detail: MeetingSession | null,
  current: () => boolean,
): Record<string, RecordingDuration> {
  const [durations, setDurations] = useState<Record<string, RecordingDuration>>({});
  const readyKey =
    detail && text(detail.state) === "ready" && text(detail.recordingId) !== ""
      ? `${text(detail.id)}\n${text(detail.recordingId)}`
      : "";
  useEffect(() => {
    if (readyKey === "" || durations[readyKey]) return;
    const recordingId = readyKey.split("\n")[1] as string;
    setDurations((known) => ({ ...known, [readyKey]: { read: false } }));
    apiRequest("recording", { id: recordingId }).then(
      (reply) =>
        current() && setDurations((known) => ({ ...known, [readyKey]: { read: true, ms: durationFrom(reply) } })),
      () => current() && setDurations((known) => ({ ...known, [readyKey]: { read: true, ms: null } })),
    );
    // Read once per key: neither the map it fills nor the check asks again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [readyKey]);
  return durations;
}
