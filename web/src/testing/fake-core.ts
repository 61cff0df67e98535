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
  };
}
