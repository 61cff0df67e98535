// The optimization of a saved recording's audio before its upload: running,
// failed (with a retry and the choice of the original), done, or the
// original chosen.

import { Button } from "../../components/Button";
import { Icon } from "../../components/Icon";
import { translate } from "../../i18n/translate";
import { formatBytes } from "../../shared/format";
import { optimizationFailed, optimizing } from "./detailsRules";
import type { Recording } from "./recording";

interface CompressionPanelProps {
  recording: Recording;
  /** The key of the recording action running, if any. */
  busy: string | null;
  /** The buttons may be pressed. */
  enabled: boolean;
  onRetry(): void;
  onUseOriginal(): void;
}

interface CompressionCopy {
  heading: string;
  text: string;
  values?: Record<string, string>;
}

function compressionCopy(recording: Recording): CompressionCopy {
  const compression = recording.compression;
  if (optimizing(recording))
    return {
      heading: "Optimizing audio…",
      text: "Making a smaller upload. You can leave this view; your original audio stays on this device.",
    };
  if (optimizationFailed(recording))
    return {
      heading: "Audio optimization needs attention",
      text: "Your original audio is safe. Retry optimization or upload the larger original.",
    };
  const original = {
    heading: "Original audio selected",
    text: "The original file will be uploaded. Playback works across your devices.",
  };
  if (recording.asset?.format !== "ogg-opus") return original;
  if (typeof compression?.optimizedBytes !== "number") return { ...original, heading: "Audio optimized" };
  return {
    heading: "Audio optimized",
    text: "{original} → {optimized} to upload. Playback works across your devices.",
    values: { original: formatBytes(compression.originalBytes), optimized: formatBytes(compression.optimizedBytes) },
  };
}

export function CompressionPanel({ recording, busy, enabled, onRetry, onUseOriginal }: CompressionPanelProps) {
  const optimizingNow = optimizing(recording);
  const copy = compressionCopy(recording);
  return (
    <section
      className="local-record-compression"
      aria-label={translate("Audio compression")}
      aria-busy={optimizingNow || undefined}
    >
      <span className={optimizingNow ? "local-record-compression-icon spin" : "local-record-compression-icon"}>
        <Icon name={optimizingNow ? "loader" : "file-audio"} />
      </span>
      <div className="local-record-compression-copy">
        <h3>{translate(copy.heading)}</h3>
        <p className="muted small">{translate(copy.text, copy.values)}</p>
        {optimizationFailed(recording) && (
          <div className="local-record-compression-actions">
            <Button size="small" busy={busy === "compress"} disabled={!enabled} onClick={onRetry}>
              <Icon name="refresh" />
              {translate("Retry optimization")}
            </Button>
            <Button size="small" busy={busy === "original"} disabled={!enabled} onClick={onUseOriginal}>
              {translate("Use original audio")}
            </Button>
          </div>
        )}
      </div>
    </section>
  );
}
