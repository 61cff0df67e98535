// A scripted desktop core behind the shell's bridge, for tests and for
// screenshots of the page outside the program. It stands in for
// window.__LUMIVARE_INTERNALS__; the shipped bundle never imports it.
//
// Self-contained on purpose (no imports): the screenshot script transpiles
// this file alone and injects it into the browser before the page runs.

export type FakeHandler = (args: Record<string, unknown>) => unknown;

export interface FakeCall {
  command: string;
  args: Record<string, unknown>;
}

export interface FakeEvent {
  event: string;
  id: number;
  payload: unknown;
}

export interface FakeCore {
  readonly internals: {
    invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
    listen(event: string, handler: (event: FakeEvent) => void): Promise<number>;
    unlisten(event: string, id: number): Promise<unknown>;
    emit(event: string, payload: unknown): Promise<unknown>;
  };
  readonly calls: FakeCall[];
  /** Replaces the handler of one command; a handler rejects by throwing. */
  on(command: string, handler: FakeHandler): void;
  /** Sends an event to the page's listeners, as the core does. */
  emit(event: string, payload?: unknown): void;
  /** The calls of one command, in order. */
  callsOf(command: string): Array<Record<string, unknown>>;
  listenerCount(event: string): number;
}

/** A failure as the core sends it. */
export function commandError(code: string, message: string, status: number | null = null) {
  return { code, message, status };
}

/** A promise settled from outside: for replies that arrive later. */
export function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

export function createFakeCore(script: Record<string, FakeHandler> = {}): FakeCore {
  const handlers = new Map<string, FakeHandler>(Object.entries(script));
  const listeners = new Map<number, { event: string; handler: (event: FakeEvent) => void }>();
  const calls: FakeCall[] = [];
  let nextId = 1;
  let eventId = 0;
  const internals: FakeCore["internals"] = {
    invoke(command, args) {
      calls.push({ command, args: args ?? {} });
      const handler = handlers.get(command);
      if (!handler) return Promise.reject(`Command ${command} not found`);
      return new Promise((resolve) => resolve(handler(args ?? {})));
    },
    async listen(event, handler) {
      const id = nextId;
      nextId += 1;
      listeners.set(id, { event, handler });
      return id;
    },
    async unlisten(_event, id) {
      listeners.delete(id);
      return null;
    },
    async emit() {
      throw "Command plugin:event|emit not allowed by ACL";
    },
  };
  return {
    internals,
    calls,
    on(command, handler) {
      handlers.set(command, handler);
    },
    emit(event, payload = null) {
      eventId += 1;
      for (const listener of [...listeners.values()]) {
        if (listener.event === event) listener.handler({ event, id: eventId, payload });
      }
    },
    callsOf(command) {
      return calls.filter((call) => call.command === command).map((call) => call.args);
    },
    listenerCount(event) {
      return [...listeners.values()].filter((listener) => listener.event === event).length;
    },
  };
}

/** What desktop_bootstrap answers on this platform, signed out. */
export function bootstrapReply(overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    version: "1.0.0",
    platform: "linux",
    buildSha: "0123456789abcdef0123456789abcdef01234567",
    apiBaseUrl: "https://api.lumivare.invalid",
    session: null,
    preferences: {
      locale: "system",
      theme: "system",
      pinned: false,
      compact: false,
      launchAtLogin: false,
      notifications: { meetingReminders: true, captureFinished: true, attention: true },
    },
    warning: null,
    capabilities: {
      auth: { enabled: true, passwordLogin: true, providers: { google: true, apple: true }, turnstileRequired: false },
      localCapture: true,
      liveTranscript: true,
      qa: true,
      documentUpload: true,
      pin: false,
      notifications: false,
      autostart: false,
      updates: true,
      tray: true,
      globalShortcut: false,
    },
    ...overrides,
  };
}

export const sampleSession = {
  user: { id: "7d3c1c9e-5b1f-4e7a-9a53-2f1b7c8d9e01", name: "Mina Okafor", email: "mina@example.com" },
  accountId: "acct-1",
  role: "member",
  plan: "Team",
  workspaceName: "Northwind Research",
  sessionId: "session-1",
  deviceId: "device-1",
};

/** The handlers of a core that answers every command the frame and its views use. */
export function defaultScript(bootstrap: Record<string, unknown> = bootstrapReply()): Record<string, FakeHandler> {
  let preferences = bootstrap.preferences as Record<string, unknown>;
  return {
    desktop_bootstrap: () => bootstrap,
    desktop_set_theme: () => null,
    desktop_set_effective_locale: () => null,
    desktop_set_compact: () => null,
    desktop_set_pin: () => null,
    desktop_hide: () => null,
    desktop_quit: () => null,
    desktop_open_web: () => null,
    desktop_open_legal: () => null,
    desktop_open_licenses: () => null,
    desktop_set_preferences: (args) => {
      preferences = args.preferences as Record<string, unknown>;
      return preferences;
    },
    desktop_check_updates: () => ({
      status: "up_to_date",
      version: "1.0.0",
      message: "You are using the latest eligible version.",
    }),
    auth_logout: () => ({ session: null, remoteRevoked: true, warning: null }),
    auth_oauth_cancel: () => null,
    auth_challenge_cancel: () => null,
    // ---- Activity, Ask and Upload: an empty workspace.
    api_request: (args) => emptyServiceReply(String(args.operation)),
    qa_cancel: () => null,
    document_upload_jobs: () => [],
    // ---- Local recordings: none on this device.
    capture_status: () => ({ active: null, captures: [] }),
  };
}

// ---- Activity, Ask and Upload: the service as api_request answers it.

/** What an empty workspace answers for each list operation. */
export function emptyServiceReply(operation: string): unknown {
  const lists: Record<string, string> = {
    meeting_sessions: "sessions",
    upcoming_meetings: "meetings",
    meeting_capabilities: "platforms",
    projects: "projects",
    recordings: "recordings",
    documents: "documents",
    qa_sessions: "sessions",
  };
  if (operation in lists) return { [lists[operation] as string]: [] };
  throw commandError("not_found", "Not found", 404);
}

/** An api_request handler from one handler per operation, the rest empty. */
export function serviceScript(operations: Record<string, FakeHandler>): FakeHandler {
  return (args) => {
    const operation = String(args.operation);
    const handler = operations[operation];
    const payload = (args.payload ?? {}) as Record<string, unknown>;
    return handler ? handler(payload) : emptyServiceReply(operation);
  };
}

/** A lived-in workspace for screenshots: meetings, documents and answers. */
export function sampleWorkspaceScript(now: number = Date.now()): Record<string, FakeHandler> {
  const ago = (minutes: number) => new Date(now - minutes * 60_000).toISOString();
  const later = (minutes: number) => new Date(now + minutes * 60_000).toISOString();
  const sessions = [
    {
      id: "m-1",
      state: "recording",
      title: "Quarterly roadmap review",
      platform: "google_meet",
      dispatchedAt: ago(23),
    },
    { id: "m-2", state: "waiting_for_host", title: "Design critique", platform: "zoom", dispatchedAt: ago(2) },
    {
      id: "m-3",
      state: "ready",
      title: "Customer interview: Tailspin",
      platform: "teams",
      dispatchedAt: ago(180),
      endedAt: ago(130),
      recordingId: "r-3",
    },
    {
      id: "m-4",
      state: "failed",
      reason: "not_admitted",
      title: "Vendor sync",
      platform: "webex",
      dispatchedAt: ago(300),
    },
  ];
  const events = [
    { event_trigger: "bot.joining_call", received_at: ago(23).replace(/\.\d+Z$/, "Z") },
    { event_trigger: "bot.in_call_not_recording", received_at: ago(21).replace(/\.\d+Z$/, "Z") },
    { event_trigger: "consent.notice_posted", received_at: ago(20).replace(/\.\d+Z$/, "Z") },
    { event_trigger: "bot.in_call_recording", received_at: ago(20).replace(/\.\d+Z$/, "Z") },
  ];
  const documents = [
    { id: "d-1", title: "Security review 2026.pdf", status: "indexed" },
    { id: "d-2", title: "Onboarding handbook.docx", ready: false, status: "processing" },
  ];
  return {
    api_request: serviceScript({
      meeting_sessions: () => ({ sessions }),
      upcoming_meetings: () => ({
        meetings: [
          {
            id: "u-1",
            title: "Weekly planning",
            startsAt: later(45),
            platform: "meet",
            meetingUrl: "https://meet.google.com/abc-defg-hij",
            connectionId: "c-1",
          },
          {
            id: "u-2",
            title: "Board prep",
            startsAt: later(26 * 60),
            platform: "teams",
            meetingUrl: "",
            connectionId: "c-1",
          },
        ],
      }),
      meeting_capabilities: () => ({ platforms: [{ id: "meet", enabled: true }] }),
      meeting_session: (payload) => ({ session: sessions.find((item) => item.id === payload.id), events }),
      recording: (payload) => ({ id: payload.id, title: "Customer interview: Tailspin", duration_ms: 2_940_000 }),
      projects: () => ({
        projects: [
          { id: "p-1", name: "Launch readiness" },
          { id: "p-2", title: "Field research" },
        ],
      }),
      documents: () => ({ documents }),
      document: (payload) => ({ data: documents.find((item) => item.id === payload.id) }),
      qa_ask: () => ({
        text: "The team agreed to move the launch to the second week of March. Two follow-ups remain: the <b>security review</b> sign-off and the pricing page copy.",
        sessionId: "q-1",
        messageId: "a-1",
        citations: [
          {
            title: "Security review 2026.pdf",
            document_id: "d-1",
            page: 4,
            quote: "Sign-off is required before any external launch.",
          },
          {
            recording_name: "Quarterly roadmap review",
            recording_id: "r-1",
            start_ms: 754_000,
            quote: "Let's move it to March.",
          },
        ],
      }),
      qa_sessions: () => ({
        sessions: [
          { id: "q-1", title: "Launch timing" },
          { id: "q-2", question: "Who owns pricing?" },
        ],
      }),
    }),
    document_upload_jobs: () => [
      {
        id: "j-1",
        name: "Market sizing.pdf",
        state: "uploading",
        totalBytes: 1_024_000,
        sentBytes: 512_000,
        documentId: null,
        error: null,
      },
      {
        id: "j-2",
        name: "Interview notes.md",
        state: "finalizing",
        totalBytes: 20_480,
        sentBytes: 20_480,
        documentId: null,
        error: null,
      },
      {
        id: "j-3",
        name: "Security review 2026.pdf",
        state: "ready",
        totalBytes: 2_048_000,
        sentBytes: 2_048_000,
        documentId: "d-1",
        error: null,
      },
      {
        id: "j-4",
        name: "Pricing.docx",
        state: "duplicate_confirmation_required",
        totalBytes: 80_000,
        sentBytes: 80_000,
        documentId: "d-9",
        error: null,
      },
      {
        id: "j-5",
        name: "Scan.pdf",
        state: "failed",
        totalBytes: 30_000_000,
        documentId: null,
        error: "This PDF is larger than 25 MB.",
      },
    ],
    document_pick_files: () => [
      { id: "f-1", name: "Competitive landscape.pdf", size: 3_400_000, mimeType: "application/pdf" },
      { id: "f-2", name: "Release notes.md", size: 12_000, mimeType: "text/markdown" },
    ],
  };
}

// ---- Local recordings: a small recording store behind the capture_*
// commands, answering as the core does. Recordings move on at each
// capture_status: a running one gains a second, a pending optimization
// settles, an upload moves through processing to ready.

export interface FakeRecordingOptions {
  /** How a pending optimization settles: "ready" (Ogg Opus) or "failed". */
  optimization?: "ready" | "failed";
  /** Seconds a running recording gains per capture_status. */
  secondsPerPoll?: number;
  /** Nothing moves on by itself (for screenshots of one state). */
  frozen?: boolean;
}

let fakeIdCounter = 0;

/** A recording as capture_status lists it; `overrides` replace members. */
export function sampleRecording(overrides: Record<string, unknown> = {}): Record<string, unknown> {
  fakeIdCounter += 1;
  const suffix = String(fakeIdCounter).padStart(12, "0");
  return {
    id: `5b0c2a4e-8f1d-4c3a-9e7b-${suffix}`,
    title: "Design review",
    state: "saved_local",
    createdAt: "2026-12-16T09:30:00.000Z",
    updatedAt: "2026-12-16T09:42:00.000Z",
    durationMs: 754_000,
    sizeBytes: 24_128_044,
    deviceName: "USB microphone",
    projectId: null,
    detailsLocked: false,
    liveRequested: false,
    asset: {
      format: "ogg-opus",
      fileName: "audio.opus",
      contentType: "audio/ogg",
      sizeBytes: 2_412_000,
      sampleRate: 48000,
      channels: 1,
      durationMs: 754_000,
      sha256: "a".repeat(64),
    },
    compression: { state: "ready", error: null, originalBytes: 24_128_044, optimizedBytes: 2_412_000 },
    markers: [],
    recordingId: null,
    processing: null,
    uploadedBytes: 0,
    level: 0,
    error: null,
    ...overrides,
  };
}

/** One second of silence as a WAV data address, for a player outside the program. */
function silentWav(): string {
  const rate = 8000;
  const bytes = new Uint8Array(44 + rate * 2);
  const view = new DataView(bytes.buffer);
  const text = (at: number, value: string) => [...value].forEach((c, i) => view.setUint8(at + i, c.charCodeAt(0)));
  text(0, "RIFF");
  view.setUint32(4, 36 + rate * 2, true);
  text(8, "WAVEfmt ");
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 1, true);
  view.setUint32(24, rate, true);
  view.setUint32(28, rate * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  text(36, "data");
  view.setUint32(40, rate * 2, true);
  let binary = "";
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return `data:audio/wav;base64,${btoa(binary)}`;
}

/** The capture_* handlers over a list of recordings (newest first), which the caller may inspect. */
export function recordingScript(
  recordings: Array<Record<string, unknown>> = [],
  options: FakeRecordingOptions = {},
): { handlers: Record<string, FakeHandler>; recordings: Array<Record<string, unknown>> } {
  const list = recordings;
  const copy = <T>(value: T): T => JSON.parse(JSON.stringify(value)) as T;
  const live = (record: Record<string, unknown>) => record.state === "recording" || record.state === "paused";
  const find = (args: Record<string, unknown>) => {
    const found = list.find((record) => record.id === args.id);
    if (!found) throw commandError("capture_not_found", "That local recording is unavailable for this account.");
    return found;
  };
  const change = (record: Record<string, unknown>, members: Record<string, unknown>) => {
    Object.assign(record, members, { updatedAt: new Date().toISOString() });
    return copy(record);
  };
  const advance = () => {
    if (options.frozen) return;
    for (const record of list) {
      if (record.state === "recording") {
        record.durationMs = (record.durationMs as number) + 1000 * (options.secondsPerPoll ?? 1);
        record.sizeBytes = 44 + (record.durationMs as number) * 32;
        const overlay = record.liveTranscript as Record<string, unknown> | undefined;
        if (overlay && overlay.state === "connecting")
          Object.assign(overlay, { state: "listening", revision: (overlay.revision as number) + 1 });
      }
      const compression = record.compression as Record<string, unknown> | null;
      if (compression?.state === "pending" && record.state === "saved_local") {
        if (options.optimization === "failed") {
          compression.state = "failed";
          compression.error = "The audio could not be optimized.";
        } else {
          const optimizedBytes = Math.max(1, Math.round((record.sizeBytes as number) / 10));
          Object.assign(compression, { state: "ready", optimizedBytes });
          record.asset = {
            format: "ogg-opus",
            fileName: "audio.opus",
            contentType: "audio/ogg",
            sizeBytes: optimizedBytes,
            sampleRate: 48000,
            channels: 1,
            durationMs: record.durationMs,
            sha256: "b".repeat(64),
          };
        }
      } else if (record.state === "uploading") {
        const total = (record.asset as { sizeBytes: number } | null)?.sizeBytes ?? (record.sizeBytes as number);
        const sent = (record.transfer as { bytesSent: number } | null)?.bytesSent ?? 0;
        if (sent >= total) {
          Object.assign(record, {
            state: "processing",
            transfer: null,
            uploadedBytes: total,
            processing: { stage: "transcribing", progressPct: 42.6, checkedAt: new Date().toISOString() },
          });
        } else {
          record.transfer = { bytesSent: Math.min(total, sent + Math.ceil(total / 2)), stage: "sending" };
        }
      } else if (record.state === "processing") {
        Object.assign(record, {
          state: "ready",
          processing: { stage: "ready", progressPct: 100, checkedAt: new Date().toISOString() },
        });
        for (const marker of record.markers as Array<Record<string, unknown>>) marker.synced = true;
      }
    }
  };
  const handlers: Record<string, FakeHandler> = {
    capture_status: () => {
      advance();
      const active = list.find(live) ?? list.find((record) => record.state === "interrupted") ?? null;
      return { active: active ? copy(active) : null, captures: copy(list) };
    },
    capture_devices: () => [
      // The default microphone's id as the core makes it: the SHA-256 of
      // "alsa:default".
      {
        id: "cb213a2c1e4e9ae468f2fa22683087f174b2c9565829c10e29b238c4a41c49c2",
        name: "Default Audio Device",
        isDefault: true,
      },
      { id: "alsa:hw:1,0", name: "USB microphone", isDefault: false },
    ],
    capture_start: (args) => {
      const request = (args.request ?? {}) as Record<string, unknown>;
      if (request.authorizationConfirmed !== true)
        throw commandError("recording_authorization_required", "Confirm that you may record.");
      if (list.some(live))
        throw commandError("capture_already_active", "Finish the current recording before starting another.");
      const liveRequested = request.liveTranscript === true;
      const record = sampleRecording({
        title: typeof request.title === "string" ? request.title : "Recording 16 Dec 2026, 09:30",
        state: "recording",
        durationMs: 0,
        sizeBytes: 44,
        deviceName: request.deviceId === "alsa:hw:1,0" ? "USB microphone" : "Default",
        liveRequested,
        asset: null,
        compression: { state: "pending", error: null, originalBytes: 44, optimizedBytes: null },
        level: 0.42,
        ...(liveRequested
          ? {
              liveTranscript: { state: "connecting", revision: 1, partial: "", segments: [], gap: false, reason: null },
            }
          : {}),
      });
      list.unshift(record);
      return copy(record);
    },
    capture_pause: (args) => change(find(args), { state: "paused", level: 0 }),
    capture_resume: (args) => change(find(args), { state: "recording", level: 0.42 }),
    capture_stop: (args) => {
      const record = find(args);
      const compression = record.compression as Record<string, unknown>;
      return change(record, {
        state: "saved_local",
        level: 0,
        compression: { ...compression, originalBytes: record.sizeBytes },
      });
    },
    capture_marker: (args) => {
      const record = find(args);
      const markers = record.markers as Array<Record<string, unknown>>;
      if (markers.length >= 200)
        throw commandError("capture_marker_limit", "This recording has reached its marker limit.");
      markers.push({
        id: `marker-${markers.length + 1}`,
        atMs: record.durationMs,
        label: args.label ?? null,
        createdAt: new Date().toISOString(),
        synced: false,
      });
      return copy(record);
    },
    capture_update: (args) => change(find(args), { title: args.title, projectId: args.projectId ?? null }),
    capture_upload: (args) => {
      const record = find(args);
      return change(record, {
        title: args.title,
        projectId: args.projectId ?? null,
        state: "uploading",
        detailsLocked: true,
        recordingId: "9d1e7c52-3a4b-4f6d-8e2a-1b3c4d5e6f70",
        transfer: { bytesSent: 0, stage: "preparing" },
      });
    },
    capture_pause_upload: (args) => change(find(args), { state: "upload_paused", transfer: null }),
    capture_retry_processing: (args) => change(find(args), { state: "processing", error: null }),
    capture_use_original: (args) => {
      const record = find(args);
      return change(record, {
        asset: {
          format: "wav",
          fileName: "audio.wav",
          contentType: "audio/wav",
          sizeBytes: record.sizeBytes,
          sampleRate: 16000,
          channels: 1,
          durationMs: record.durationMs,
          sha256: "c".repeat(64),
        },
        compression: { state: "ready", error: null, originalBytes: record.sizeBytes, optimizedBytes: null },
      });
    },
    capture_retry_compression: (args) => {
      const record = find(args);
      return change(record, { compression: { ...(record.compression as object), state: "pending", error: null } });
    },
    capture_export: (args) => {
      find(args);
      return null;
    },
    capture_remove: (args) => {
      find(args);
      list.splice(
        list.findIndex((record) => record.id === args.id),
        1,
      );
      return null;
    },
    capture_playback_url: (args) => {
      const record = find(args);
      if (live(record)) throw commandError("capture_state_changed", "The recording changed.");
      return silentWav();
    },
    capture_transcript: (args) => {
      const record = find(args);
      const overlay = (record.liveTranscript ?? {}) as Record<string, unknown>;
      const stored = ((record.storedSegments ?? []) as Array<Record<string, unknown>>).filter(
        (segment) => (segment.sequence as number) > (args.afterSequence as number),
      );
      const page = stored.slice(0, 100);
      const last = (record.storedSegments as Array<{ sequence: number }> | undefined)?.at(-1)?.sequence ?? 0;
      return {
        captureId: record.id,
        cursor: page.length > 0 ? (page.at(-1)!.sequence as number) : Math.min(args.afterSequence as number, last),
        hasMore: stored.length > page.length,
        partial: overlay.partial ?? "",
        reason: overlay.reason ?? null,
        revision: overlay.revision ?? 1,
        segments: page,
        state: overlay.state ?? "stopped",
      };
    },
    capture_retry_live: (args) =>
      change(find(args), {
        liveTranscript: { state: "connecting", revision: 99, partial: "", segments: [], gap: false, reason: null },
      }),
    api_request: (args) => {
      const payload = (args.payload ?? {}) as Record<string, unknown>;
      if (args.operation === "projects") {
        return {
          projects: [
            { id: "proj-1", title: "Customer interviews" },
            { id: "proj-2", name: "Quarterly planning" },
          ],
        };
      }
      if (args.operation === "recording") {
        return { data: { id: payload.id, capabilities: { core: { qaReady: true }, qa: { enabled: true } } } };
      }
      throw commandError("not_found", "Not found");
    },
  };
  return { handlers, recordings: list };
}
