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
    { id: "m-1", state: "recording", title: "Quarterly roadmap review", platform: "google_meet", dispatchedAt: ago(23) },
    { id: "m-2", state: "waiting_for_host", title: "Design critique", platform: "zoom", dispatchedAt: ago(2) },
    { id: "m-3", state: "ready", title: "Customer interview: Tailspin", platform: "teams", dispatchedAt: ago(180), endedAt: ago(130), recordingId: "r-3" },
    { id: "m-4", state: "failed", reason: "not_admitted", title: "Vendor sync", platform: "webex", dispatchedAt: ago(300) },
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
          { id: "u-1", title: "Weekly planning", startsAt: later(45), platform: "meet", meetingUrl: "https://meet.google.com/abc-defg-hij", connectionId: "c-1" },
          { id: "u-2", title: "Board prep", startsAt: later(26 * 60), platform: "teams", meetingUrl: "", connectionId: "c-1" },
        ],
      }),
      meeting_capabilities: () => ({ platforms: [{ id: "meet", enabled: true }] }),
      meeting_session: (payload) => ({ session: sessions.find((item) => item.id === payload.id), events }),
      recording: (payload) => ({ id: payload.id, title: "Customer interview: Tailspin", duration_ms: 2_940_000 }),
      projects: () => ({ projects: [{ id: "p-1", name: "Launch readiness" }, { id: "p-2", title: "Field research" }] }),
      documents: () => ({ documents }),
      document: (payload) => ({ data: documents.find((item) => item.id === payload.id) }),
      qa_ask: () => ({
        text: "The team agreed to move the launch to the second week of March. Two follow-ups remain: the <b>security review</b> sign-off and the pricing page copy.",
        sessionId: "q-1",
        messageId: "a-1",
        citations: [
          { title: "Security review 2026.pdf", document_id: "d-1", page: 4, quote: "Sign-off is required before any external launch." },
          { recording_name: "Quarterly roadmap review", recording_id: "r-1", start_ms: 754_000, quote: "Let's move it to March." },
        ],
      }),
      qa_sessions: () => ({ sessions: [{ id: "q-1", title: "Launch timing" }, { id: "q-2", question: "Who owns pricing?" }] }),
    }),
    document_upload_jobs: () => [
      { id: "j-1", name: "Market sizing.pdf", state: "uploading", totalBytes: 1_024_000, sentBytes: 512_000, documentId: null, error: null },
      { id: "j-2", name: "Interview notes.md", state: "finalizing", totalBytes: 20_480, sentBytes: 20_480, documentId: null, error: null },
      { id: "j-3", name: "Security review 2026.pdf", state: "ready", totalBytes: 2_048_000, sentBytes: 2_048_000, documentId: "d-1", error: null },
      { id: "j-4", name: "Pricing.docx", state: "duplicate_confirmation_required", totalBytes: 80_000, sentBytes: 80_000, documentId: "d-9", error: null },
      { id: "j-5", name: "Scan.pdf", state: "failed", totalBytes: 30_000_000, documentId: null, error: "This PDF is larger than 25 MB." },
    ],
    document_pick_files: () => [
      { id: "f-1", name: "Competitive landscape.pdf", size: 3_400_000, mimeType: "application/pdf" },
      { id: "f-2", name: "Release notes.md", size: 12_000, mimeType: "text/markdown" },
    ],
  };
}
