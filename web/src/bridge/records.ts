// Made by scripts/make-records.mjs from src/capture/store/capture_fields.hpp; run
// `node scripts/make-records.mjs` in web/ after changing the rows.

import type { AssetFormat, CompressionState, RecordingState } from "./types";

/** The members of the core's CaptureMarker that the page sees as they are. */
export interface CaptureMarkerFields {
  atMs: number;
  createdAt: string;
  id: string;
  label: string | null;
  synced: boolean;
}

/** The members of the core's CaptureProcessing that the page sees as they are. */
export interface CaptureProcessingFields {
  checkedAt: string;
  progressPct: number | null;
  stage: string;
}

/** The members of the core's CaptureAsset that the page sees as they are. */
export interface CaptureAssetFields {
  channels: number;
  contentType: string;
  durationMs: number;
  fileName: string;
  format: AssetFormat;
  sampleRate: number;
  sha256: string;
  sizeBytes: number;
}

/** The members of the core's CaptureCompression that the page sees as they are. */
export interface CaptureCompressionFields {
  error: string | null;
  state: CompressionState;
}

/** The members of the core's CaptureManifest that the page sees as they are. */
export interface CaptureManifestFields {
  compression: CaptureCompressionFields;
  createdAt: string;
  deviceName: string;
  durationMs: number;
  error: string | null;
  id: string;
  liveRequested: boolean;
  markers: CaptureMarkerFields[];
  projectId: string | null;
  state: RecordingState;
  title: string;
  updatedAt: string;
}
