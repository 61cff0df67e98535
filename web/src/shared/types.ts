// The records of the interface's own state; the records of the core's
// replies are the bridge's, named here too for the views.

export type {
  AuthCapabilities,
  BootstrapReply,
  Capabilities,
  Notifications,
  Preferences,
  SessionUser,
  SessionView,
  ThemeName,
} from "../bridge/types";
export type { ViewName } from "./views";

export interface AskTarget {
  kind: string;
  id: string;
  title: string;
  requestKey: number;
}
