// The page's one polite live region for local recordings: it tells a
// screen-reader user that a recording started, paused, resumed, got a
// marker, was interrupted, is being saved or was saved, in the user's
// language. Failures are not said here: their notices are alerts.
//
// The region is in the page, empty, from the frame's first view on: screen
// readers only follow regions that exist before their text changes.

import { useEffect, useState } from "react";

import { translate } from "../../i18n/translate";
import { getLocalRecordings, subscribeLocalRecordings } from "./localRecordings";
import { recordingAnnouncement } from "./recordingAnnouncements";

export function RecordingAnnouncer() {
  const [said, setSaid] = useState<{ text: string; count: number } | null>(null);
  useEffect(() => {
    // Each change of the store against the one before it: a render knows
    // nothing of what was shown before, and a poll renders the timer alone.
    let before = getLocalRecordings();
    return subscribeLocalRecordings(() => {
      const after = getLocalRecordings();
      const announcement = recordingAnnouncement(before, after);
      before = after;
      if (announcement === null) return;
      const text = translate(announcement.key, announcement.values);
      setSaid((last) => ({ text, count: (last?.count ?? 0) + 1 }));
    });
  }, []);
  // A new line for each announcement, so that the same words said again
  // (a second recording started) are an addition the reader takes up.
  return (
    <div className="sr-only local-record-announcer" role="status">
      {said !== null && <p key={said.count}>{said.text}</p>}
    </div>
  );
}
