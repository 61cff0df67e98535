// The primary "Record audio" button of the Activity view's quick actions.

import { Button } from "../../components/Button";
import { Icon } from "../../components/Icon";
import { translate, useI18nVersion } from "../../i18n/translate";
import { appStore, useAppStore } from "../../shared/store";
import { localRecordings } from "./localRecordings";
import { useMayRecord } from "./useMayRecord";

export function RecordAudioButton() {
  useI18nVersion();
  const capability = useAppStore((state) => state.bootstrap?.capabilities?.localCapture === true);
  const mayRecord = useMayRecord();
  const tooltip = mayRecord
    ? undefined
    : translate(
        capability ? "A member role is required to record audio." : "Audio recording is unavailable on this device.",
      );
  return (
    <Button
      variant="primary"
      className="record-audio-button"
      disabled={!mayRecord}
      title={tooltip}
      onClick={() => {
        localRecordings.select(null);
        appStore.setView("record");
      }}
    >
      <Icon name="mic" />
      {translate("Record audio")}
    </Button>
  );
}
