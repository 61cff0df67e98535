// The Ask view's rules: scopes, source lists and lookups, and how citations
// are titled and checked.

import { apiRequest } from "../../shared/commands";
import { formatDuration } from "../../shared/format";
import { listFrom, text } from "../../shared/replies";
import { translate } from "../../i18n/translate";

export type ScopeKind = "workspace" | "project" | "recording" | "document";
export const SCOPE_KINDS: readonly ScopeKind[] = ["workspace", "project", "recording", "document"];

export const SCOPE_LABELS: Readonly<Record<ScopeKind, string>> = {
  workspace: "Workspace",
  project: "Project",
  recording: "Recording",
  document: "Document",
};

const CHOICE_LABELS: Readonly<Record<string, string>> = {
  project: "Choose a project",
  recording: "Choose a recording",
  document: "Choose a document",
};

// The kinds of source that can be read, and the request that lists each.
type SourceKind = Exclude<ScopeKind, "workspace">;
const PLURAL: Readonly<Record<SourceKind, "projects" | "recordings" | "documents">> = {
  project: "projects",
  recording: "recordings",
  document: "documents",
};

export function scopeKind(value: unknown): ScopeKind {
  return (SCOPE_KINDS as readonly unknown[]).includes(value) ? (value as ScopeKind) : "workspace";
}

export function choiceLabel(kind: string): string {
  return translate(CHOICE_LABELS[kind] ?? "Choose a workspace");
}

/** A source as the view keeps it: the item read, titled. */
export interface SourceItem {
  id: string;
  title: string;
  item: Record<string, unknown>;
}

/** The longest question the service takes. */
export const MAX_QUESTION = 2000;

export const NO_LONGER_AVAILABLE = "This source is no longer available.";

export function titleOf(item: Record<string, unknown>): string {
  return text(item.title) || text(item.name) || translate("Untitled");
}

function sourceFrom(item: unknown): SourceItem | null {
  if (typeof item !== "object" || item === null || Array.isArray(item)) return null;
  const record = item as Record<string, unknown>;
  return { id: text(record.id), title: titleOf(record), item: record };
}

/** A single item of a reply: `data`, else `recording`, else `project`, else the reply. */
export function itemFrom(reply: unknown): unknown {
  if (typeof reply !== "object" || reply === null) return reply;
  const record = reply as Record<string, unknown>;
  for (const name of ["data", "recording", "project"]) {
    if (typeof record[name] === "object" && record[name] !== null) return record[name];
  }
  return reply;
}

/** The payload of a question's scope, or null when there is none yet. */
export function scopePayload(kind: ScopeKind, sourceId: string): Record<string, unknown> | null {
  if (kind === "workspace") return { workspace: true };
  if (sourceId === "") return null;
  return { [`${kind}Id`]: sourceId };
}

/** Reads one source by id; another id in the reply fails as no longer available. */
export async function lookupSource(kind: SourceKind, id: string): Promise<SourceItem> {
  const source = sourceFrom(itemFrom(await apiRequest(kind, { id })));
  if (!source || source.id !== id) throw new Error(NO_LONGER_AVAILABLE);
  return source;
}

/** The source list of a kind for a search, with the chosen source put first when the list lacks it. */
export async function readSources(kind: ScopeKind, search: string, chosen: string): Promise<SourceItem[]> {
  if (kind === "workspace") return [];
  const reply = await apiRequest(PLURAL[kind], { q: search, limit: 30 });
  let list = listFrom(reply, PLURAL[kind] as string)
    .map(sourceFrom)
    .filter((item): item is SourceItem => item !== null);
  const needle = search.trim().toLowerCase();
  if (kind === "project" && needle !== "") list = list.filter((item) => item.title.toLowerCase().includes(needle));
  list = list.slice(0, 30);
  if (chosen !== "" && !list.some((item) => item.id === chosen)) list = [await lookupSource(kind, chosen), ...list];
  return list;
}

// ---- Citations.

export type Citation = Record<string, unknown>;

export function citationName(citation: Citation): string {
  return (
    text(citation.title) || text(citation.source_title) || text(citation.document_name) || text(citation.recording_name)
  );
}

export function citationButtonTitle(citation: Citation, index: number, kind: ScopeKind, sourceTitle: string): string {
  const own = citationName(citation);
  if (own !== "") return own;
  if ((kind === "recording" || kind === "document") && sourceTitle !== "") return sourceTitle;
  return translate("Source {number}", { number: index + 1 });
}

export function citationDescription(citation: Citation): string {
  const page = citation.page ?? citation.page_number;
  if (page !== undefined && page !== null && page !== "") return translate("Page {page}", { page: String(page) });
  if (Array.isArray(citation.heading_path) && citation.heading_path.length > 0)
    return citation.heading_path.map(String).join(" / ");
  const seconds =
    typeof citation.start_ms === "number"
      ? citation.start_ms / 1000
      : typeof citation.t === "number"
        ? citation.t
        : null;
  if (seconds !== null) return translate("At {time}", { time: formatDuration(seconds) });
  return translate("Evidence supplied with this answer");
}

/** The ids a citation's check and "Open full source" use. */
export function citationTarget(
  citation: Citation,
  kind: ScopeKind,
  sourceId: string,
): { documentId: string; recordingId: string } {
  const documentId = text(citation.document_id) || text(citation.documentId) || (kind === "document" ? sourceId : "");
  const recordingId =
    text(citation.recording_id) || text(citation.recordingId) || (kind === "recording" ? sourceId : "");
  return { documentId, recordingId };
}

export function citationPath(target: { documentId: string; recordingId: string }): string {
  if (target.documentId !== "") return `/documents/${encodeURIComponent(target.documentId)}`;
  if (target.recordingId !== "") return `/recordings/${encodeURIComponent(target.recordingId)}`;
  return "/qa";
}

/** The system's IANA time-zone name. */
export function systemTimeZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || "UTC";
  } catch {
    return "UTC";
  }
}
