// The form that starts a recording: its title, the microphone, the live
// transcript switch and the start button.

import { useEffect, useState, type FormEvent } from "react";

import { Button } from "../../components/Button";
import { Icon } from "../../components/Icon";
import { Notice } from "../../components/Notice";
import { SelectField } from "../../components/SelectField";
import { Switch } from "../../components/Switch";
import { TextField } from "../../components/TextField";
import { translate } from "../../i18n/translate";
import { invoke, type CaptureStartArguments } from "../../shared/commands";
import { useAppStore } from "../../shared/store";
import { localRecordings, useLocalRecordings } from "./localRecordings";

interface Device {
  id: string;
  name: string;
}

export function StartForm({ active, mayRecord }: { active: boolean; mayRecord: boolean }) {
  const liveCapability = useAppStore((state) => state.bootstrap?.capabilities?.liveTranscript === true);
  const busy = useLocalRecordings((state) => state.busy);
  const [title, setTitle] = useState("");
  const [deviceId, setDeviceId] = useState("default");
  const [live, setLive] = useState(false);
  const [devices, setDevices] = useState<Device[]>([]);
  const [listing, setListing] = useState(false);
  const [listFailed, setListFailed] = useState(false);
  const [listed, setListed] = useState(false);

  const listDevices = async () => {
    setListing(true);
    setListFailed(false);
    try {
      const reply = await invoke("capture_devices");
      const list = Array.isArray(reply) ? reply : [];
      // The system's default microphone is the first option already, under
      // its translated name: the device the core marks as the default is
      // not offered a second time.
      setDevices(
        list.filter(
          (device) => typeof device?.id === "string" && typeof device?.name === "string" && device.isDefault !== true,
        ),
      );
    } catch {
      setDevices([]);
      setListFailed(true);
      setDeviceId("default");
    }
    setListing(false);
    setListed(true);
  };
  useEffect(() => {
    if (active && mayRecord && !listed && !listing) void listDevices();
    // `listing` only keeps a second request from starting while one runs;
    // its end also sets `listed`, so it has nothing to re-run.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [active, mayRecord, listed]);

  const start = async (event?: FormEvent) => {
    event?.preventDefault();
    const request: CaptureStartArguments["request"] = {
      authorizationConfirmed: true,
      liveTranscript: live && liveCapability,
    };
    const trimmed = title.trim();
    if (trimmed !== "") request.title = trimmed;
    if (deviceId !== "default") request.deviceId = deviceId;
    await localRecordings.perform("start", () => invoke("capture_start", { request }), { select: true });
  };

  const options = [
    { value: "default", label: translate("System default microphone") },
    ...devices.map((device) => ({ value: device.id, label: device.name })),
  ];
  const acting = busy !== null;
  const liveDescription = liveCapability
    ? "Uses online transcription. Audio also saves on this device."
    : "Live transcription is currently unavailable. Audio still saves on this device.";
  return (
    <form className="card local-record-start form-stack" onSubmit={(event) => void start(event)}>
      <TextField
        id="local-record-title"
        label={translate("Title")}
        hint={translate("(optional)")}
        type="text"
        dir="auto"
        maxLength={240}
        placeholder={translate("Untitled recording")}
        value={title}
        disabled={acting}
        onChange={setTitle}
      />
      <SelectField
        id="local-record-device"
        label={translate("Microphone")}
        value={deviceId}
        options={options}
        disabled={acting || !mayRecord}
        onChange={setDeviceId}
      />
      {listFailed && (
        <p className="muted small">
          {translate("Microphones could not be listed. Use the system default or retry.")}{" "}
          <button type="button" className="link-button" disabled={listing} onClick={() => void listDevices()}>
            {translate("try again")}
          </button>
          .
        </p>
      )}
      <div className="setting-row">
        <div className="setting-copy">
          <div className="label-row">
            <label htmlFor="local-record-live-transcript">{translate("Live transcript")}</label>
            <span className="muted small">{translate("(optional)")}</span>
          </div>
          <p id="local-record-live-description" className="muted small">
            {translate(liveDescription)}
          </p>
        </div>
        <Switch
          id="local-record-live-transcript"
          checked={live && liveCapability}
          describedBy="local-record-live-description"
          disabled={!active || !mayRecord || !liveCapability || acting}
          onChange={setLive}
        />
      </div>
      <p className="local-record-permission muted small">
        {translate("Starting confirms you’re authorized to record. Microphone access is requested when you start.")}
      </p>
      {!mayRecord && <Notice>{translate("A member role is required to record audio.")}</Notice>}
      <Button
        type="submit"
        variant="primary"
        className="full-width"
        busy={busy === "start"}
        disabled={!active || !mayRecord || acting}
      >
        <Icon name="mic" />
        {translate("Start recording")}
      </Button>
    </form>
  );
}
