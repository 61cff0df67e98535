// One saved recording in the saved list: a button that opens its details.

import { memo } from "react";

import { Icon } from "../../components/Icon";
import { translate, useI18nVersion } from "../../i18n/translate";
import { formatDuration } from "../../shared/format";
import { appStore } from "../../shared/store";
import { localRecordings } from "./localRecordings";
import { finite, stateLabel, titleOf, type Recording } from "./recording";

function openSaved(id: string) {
  localRecordings.select(id);
  appStore.setView("record");
}

// A poll keeps every unchanged recording as the object a row already holds,
// so only the rows whose recording changed render again.
export const SavedRow = memo(function SavedRow({ recording }: { recording: Recording }) {
  useI18nVersion();
  return (
    <button type="button" className="local-record-saved-row" onClick={() => openSaved(recording.id)}>
      <Icon name="mic" />
      <span className="local-record-saved-copy">
        <span className="local-record-saved-title" dir="auto">
          {titleOf(recording)}
        </span>
        <span className="muted small">
          {formatDuration(finite(recording.durationMs) / 1000)} · {translate(stateLabel(recording.state))}
        </span>
      </span>
      <Icon name="arrow-right" />
    </button>
  );
});
