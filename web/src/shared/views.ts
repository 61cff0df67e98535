// The views of the frame: the one list of their names, in the order of the
// tabs, with where each one shows.

interface ViewEntry {
  name: string;
  /** The catalog key of its tab and its section. */
  label: string;
  /** It has a tab of its own. */
  tab: boolean;
  /** A signed-in section, kept mounted while another view is shown. */
  kept: boolean;
  /** The strip of ongoing meetings shows above it. */
  ongoingStrip: boolean;
}

export const VIEWS = [
  { name: "activity", label: "Activity", tab: true, kept: true, ongoingStrip: false },
  { name: "record", label: "Record audio", tab: false, kept: true, ongoingStrip: false },
  { name: "upload", label: "Upload", tab: true, kept: true, ongoingStrip: true },
  { name: "ask", label: "Ask", tab: true, kept: true, ongoingStrip: false },
  { name: "settings", label: "Settings", tab: false, kept: false, ongoingStrip: true },
  { name: "about", label: "About Lumivare", tab: false, kept: false, ongoingStrip: true },
] as const satisfies readonly ViewEntry[];

export type ViewName = (typeof VIEWS)[number]["name"];

export function isViewName(value: unknown): value is ViewName {
  return VIEWS.some((view) => view.name === value);
}

export function viewEntry(name: ViewName): ViewEntry {
  return VIEWS.find((view) => view.name === name) as ViewEntry;
}

/** Whether the Ask view is what the window shows, which lays the frame out around it. */
export function askViewShown(view: ViewName, signedIn: boolean, compact: boolean): boolean {
  return signedIn && !compact && view === "ask";
}
