// A saved recording's markers, closed at first: each moves the player to
// its moment.

import { Disclosure } from "../../components/Disclosure";
import { formatNumber, translate } from "../../i18n/translate";
import { formatDuration } from "../../shared/format";
import { finite, type RecordingMarker } from "./recording";

interface MarkerJumpsProps {
  markers: RecordingMarker[];
  disabled: boolean;
  onJump(seconds: number): void;
}

export function MarkerJumps({ markers, disabled, onJump }: MarkerJumpsProps) {
  return (
    <Disclosure
      className="local-record-section local-record-markers"
      summary={
        <>
          {translate("Markers")} <span className="muted">{formatNumber(markers.length)}</span>
        </>
      }
    >
      <ul>
        {markers.map((marker) => (
          <li key={marker.id}>
            <button
              type="button"
              className="link-button"
              disabled={disabled}
              onClick={() => onJump(finite(marker.atMs) / 1000)}
            >
              <span className="local-record-marker-time">{formatDuration(finite(marker.atMs) / 1000)}</span>
              <span>{marker.label || translate("Marker")}</span>
            </button>
          </li>
        ))}
      </ul>
    </Disclosure>
  );
}
