// The records the interface reads from the core's replies.

export type { ViewName } from "./views";
export type ThemeName = "system" | "light" | "dark";

export interface Notifications {
  meetingReminders: boolean;
  captureFinished: boolean;
  attention: boolean;
}

export interface Preferences {
  locale: string;
  theme: ThemeName;
  pinned: boolean;
  compact: boolean;
  launchAtLogin: boolean;
  notifications: Notifications;
}

export interface SessionUser {
  id?: string;
  name?: string;
  displayName?: string;
  fullName?: string;
  email?: string;
  [member: string]: unknown;
}

export interface SessionView {
  user: SessionUser;
  accountId: string;
  role?: string;
  plan?: string;
  workspaceName?: string;
  sessionId?: string;
  deviceId?: string;
}

export interface AuthCapabilities {
  enabled?: boolean;
  passwordLogin?: boolean;
  providers?: { google?: boolean; apple?: boolean };
  turnstileRequired?: boolean;
}

export interface Capabilities {
  auth?: AuthCapabilities;
  localCapture?: boolean;
  liveTranscript?: boolean;
  documentUpload?: boolean;
  qa?: boolean;
  pin?: boolean;
  notifications?: boolean;
  autostart?: boolean;
  updates?: boolean;
  globalShortcut?: boolean;
  tray?: boolean;
}

export interface BootstrapReply {
  version?: string;
  platform?: string;
  buildSha?: string;
  apiBaseUrl?: string;
  session?: SessionView | null;
  preferences?: Partial<Preferences> & { notifications?: Partial<Notifications> };
  warning?: unknown;
  capabilities?: Capabilities;
}

export interface AskTarget {
  kind: string;
  id: string;
  title: string;
  requestKey: number;
}
