// The recordings saved on this device, as the Activity view lists them.

import { useState } from "react";

import { Button } from "../../components/Button";
import { formatNumber, translate, useI18nVersion } from "../../i18n/translate";
import { SavedRow } from "./SavedRow";
import {
  isOwned,
  sameItems,
  useLocalRecordings,
  useSteadyLocalRecordings,
  type LocalRecordingsState,
} from "./localRecordings";
import { isLive, type Recording } from "./recording";

// The saved ones only: the running recording's progress, which changes on
// every poll, leaves this list as it was.
function savedOf(state: LocalRecordingsState): Recording[] {
  return state.captures.filter((recording) => !isLive(recording));
}

export function SavedRecordings() {
  useI18nVersion();
  const owned = useLocalRecordings((state) => isOwned(state));
  const loaded = useLocalRecordings((state) => state.loaded);
  const saved = useSteadyLocalRecordings(savedOf, sameItems);
  const [limit, setLimit] = useState(4);
  if (!owned || !loaded || saved.length === 0) return null;
  return (
    <section className="card local-record-saved" aria-label={translate("Saved audio recordings")}>
      <h2>
        {translate("Saved on this device")} <span className="muted">{formatNumber(saved.length)}</span>
      </h2>
      {saved.slice(0, limit).map((recording) => (
        <SavedRow key={recording.id} recording={recording} />
      ))}
      {saved.length > limit && (
        <Button size="small" onClick={() => setLimit(limit + 8)}>
          {translate("Show more recordings")}
        </Button>
      )}
    </section>
  );
}
