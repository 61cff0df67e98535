// The saved recording's player: a play button and a position slider of the
// page's own over an <audio> element without the engine's controls. WebKit's
// own controls leave their slider unnamed for a screen reader, so the user
// heard only "slider"; these are named, and the slider says where playback
// is and how long the recording lasts.

import { useState, type RefObject } from "react";

import { Icon } from "../../components/Icon";
import { translate, useI18nVersion } from "../../i18n/translate";
import { formatDuration } from "../../shared/format";

interface RecordingPlayerProps {
  src: string;
  /** The audio element, for the marker jumps. */
  audioRef: RefObject<HTMLAudioElement | null>;
  /** The recording's own length, shown until the file's is known. */
  knownSeconds: number;
  onFailed(): void;
}

const seconds = (value: number) => (Number.isFinite(value) && value > 0 ? value : 0);

export function RecordingPlayer({ src, audioRef, knownSeconds, onFailed }: RecordingPlayerProps) {
  useI18nVersion();
  const [playing, setPlaying] = useState(false);
  const [position, setPosition] = useState(0);
  const [fileSeconds, setFileSeconds] = useState(0);
  const total = fileSeconds || seconds(knownSeconds);
  const at = Math.min(position, total);
  const where = translate("{position} of {duration}", {
    position: formatDuration(at),
    duration: formatDuration(total),
  });

  const toggle = () => {
    const audio = audioRef.current;
    if (!audio) return;
    // A refused start (the file failed) is reported by the element's error.
    if (audio.paused) void audio.play().catch(() => undefined);
    else audio.pause();
  };

  return (
    <div className="local-record-player">
      {/* The user's own new recording has no caption track; its words come as the transcript. */}
      {/* eslint-disable-next-line jsx-a11y/media-has-caption */}
      <audio
        ref={audioRef}
        preload="metadata"
        src={src}
        onError={onFailed}
        onPlay={() => setPlaying(true)}
        onPause={() => setPlaying(false)}
        onEnded={() => setPlaying(false)}
        onTimeUpdate={(event) => setPosition(seconds(event.currentTarget.currentTime))}
        onDurationChange={(event) => setFileSeconds(seconds(event.currentTarget.duration))}
        onEmptied={() => {
          setPlaying(false);
          setPosition(0);
          setFileSeconds(0);
        }}
      />
      {/* A toggle keeps its name; its pressed state, which the engine does
          report as it changes, says whether the recording plays. */}
      <button
        type="button"
        className="button button-ghost button-icon local-record-play"
        aria-pressed={playing}
        aria-label={translate("Play")}
        title={translate("Play")}
        onClick={toggle}
      >
        <Icon name={playing ? "pause" : "play"} />
      </button>
      <input
        type="range"
        className="local-record-seek"
        min={0}
        max={Math.max(total, 0)}
        step={1}
        value={at}
        aria-label={translate("Saved recording playback")}
        aria-valuetext={where}
        disabled={total <= 0}
        onChange={(event) => {
          const audio = audioRef.current;
          const to = Number(event.currentTarget.value);
          if (!audio || !Number.isFinite(to)) return;
          audio.currentTime = to;
          setPosition(to);
        }}
      />
      <span className="local-record-player-time" aria-hidden="true">
        {where}
      </span>
    </div>
  );
}
