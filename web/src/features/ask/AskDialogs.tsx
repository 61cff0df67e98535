// The Ask view's dialogs: choosing the scope, the recent conversations and
// a citation's excerpt.

import { useEffect, useState } from "react";

import { errorText } from "../../shared/errors";
import { text } from "../../shared/replies";
import { isSourceReady } from "../../shared/sources";
import { Button } from "../../components/Button";
import { Dialog } from "../../components/Dialog";
import { Icon } from "../../components/Icon";
import { Notice } from "../../components/Notice";
import { Select } from "../../components/Select";
import { SelectField } from "../../components/SelectField";
import { translate } from "../../i18n/translate";
import {
  choiceLabel,
  citationDescription,
  citationName,
  citationPath,
  readSources,
  SCOPE_KINDS,
  SCOPE_LABELS,
  type Citation,
  type ScopeKind,
  type SourceItem,
} from "./askRules";

const DEBOUNCE_MS = 240;

export interface ScopeChoice {
  kind: ScopeKind;
  sourceId: string;
  item: SourceItem | null;
}

interface ScopeDialogProps {
  open: boolean;
  kind: ScopeKind;
  sourceId: string;
  sources: readonly SourceItem[];
  workspaceName: string;
  onClose(): void;
  onApply(choice: ScopeChoice): void;
}

export function ScopeDialog({ open, kind, sourceId, sources, workspaceName, onClose, onApply }: ScopeDialogProps) {
  const [dialogKind, setDialogKind] = useState<ScopeKind>(kind);
  const [chosen, setChosen] = useState(sourceId);
  const [list, setList] = useState<SourceItem[]>([...sources]);
  const [search, setSearch] = useState("");
  const [searching, setSearching] = useState(false);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState("");

  // Opening starts from the current scope, an empty search and no error.
  useEffect(() => {
    if (!open) return;
    setDialogKind(kind);
    setChosen(sourceId);
    setList([...sources]);
    setSearch("");
    setSearching(false);
    setError("");
    setLoading(kind !== "workspace");
    // Only the opening resets the dialog.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);

  // The dialog's own list, 240 ms after it opens or its inputs change.
  useEffect(() => {
    if (!open || dialogKind === "workspace") return undefined;
    let live = true;
    const timer = setTimeout(() => {
      setLoading(true);
      readSources(dialogKind, search, chosen).then(
        (items) => {
          if (!live) return;
          setList(items);
          setError("");
          setLoading(false);
        },
        (failure: unknown) => {
          if (!live) return;
          setError(errorText(failure));
          setLoading(false);
        },
      );
    }, DEBOUNCE_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [open, dialogKind, search, chosen]);

  const item = list.find((source) => source.id === chosen) ?? null;
  const canApply = dialogKind === "workspace" || (chosen !== "" && !loading && error === "");
  const chosenNotReady = dialogKind !== "workspace" && item !== null && !isSourceReady(item.item, dialogKind);

  return (
    <Dialog
      open={open}
      title={translate("Choose question scope")}
      description={translate("Choose the sources for your questions. A different scope starts a new conversation.")}
      returnFocusId="ask-current-scope"
      onClose={onClose}
    >
      <div className="scope-choices">
        <SelectField
          id="ask-scope"
          label={translate("Search in")}
          value={dialogKind}
          options={SCOPE_KINDS.map((value) => ({ value, label: translate(SCOPE_LABELS[value]) }))}
          onChange={(value) => {
            const next = value as ScopeKind;
            setDialogKind(next);
            setChosen("");
            setList([]);
            setSearch("");
            setSearching(false);
            setError("");
            setLoading(next !== "workspace");
          }}
        />
        {dialogKind === "workspace" ? (
          <p className="scope-caption">
            <Icon name="layers" />
            {translate("Accessible sources in {workspace}.", { workspace: workspaceName })}
          </p>
        ) : (
          <div className="field scope-target">
            <div className="label-row">
              <label htmlFor="ask-source">{choiceLabel(dialogKind)}</label>
              <Button
                variant="ghost"
                size="icon"
                aria-label={translate("Find a source")}
                title={translate("Find a source")}
                aria-pressed={searching}
                onClick={() => {
                  if (searching) setSearch("");
                  setSearching(!searching);
                }}
              >
                <Icon name="search" />
              </Button>
            </div>
            {searching && (
              <div className="source-search">
                <input
                  type="search"
                  dir="auto"
                  value={search}
                  placeholder={translate("Find a source…")}
                  aria-label={translate("Find a source")}
                  onChange={(event) => {
                    setSearch(event.target.value);
                    setLoading(true);
                  }}
                />
              </div>
            )}
            <Select
              id="ask-source"
              label={choiceLabel(dialogKind)}
              value={chosen}
              placeholder={translate(loading ? "Loading sources…" : "Select a source")}
              disabled={loading && list.length === 0}
              options={list.map((source) =>
                isSourceReady(source.item, dialogKind)
                  ? { value: source.id, label: source.title }
                  : { value: source.id, label: source.title, detail: translate("Not ready") },
              )}
              onChange={setChosen}
            />
            {list.length === 0 && !loading && error === "" && (
              <p className="muted small">{translate("No sources found in this workspace.")}</p>
            )}
          </div>
        )}
        {error && <Notice tone="error">{error}</Notice>}
        {chosenNotReady && (
          <Notice>
            {translate(
              "This source is not ready for questions yet. You can select it now and check readiness before asking.",
            )}
          </Notice>
        )}
        <div className="scope-picker-actions">
          <Button variant="secondary" onClick={onClose}>
            {translate("Cancel")}
          </Button>
          <Button
            variant="primary"
            disabled={!canApply}
            onClick={() => onApply({ kind: dialogKind, sourceId: dialogKind === "workspace" ? "" : chosen, item })}
          >
            {translate("Use this scope")}
          </Button>
        </div>
      </div>
    </Dialog>
  );
}

interface HistoryDialogProps {
  open: boolean;
  loading: boolean;
  sessions: readonly unknown[];
  onClose(): void;
  onChoose(id: string): void;
}

export function HistoryDialog({ open, loading, sessions, onClose, onChoose }: HistoryDialogProps) {
  const items = sessions.filter((item): item is Record<string, unknown> => typeof item === "object" && item !== null);
  return (
    <Dialog
      open={open}
      title={translate("Recent conversations")}
      description={translate("Only conversations in this scope are shown.")}
      returnFocusId="ask-history"
      onClose={onClose}
    >
      {loading ? (
        <p className="muted">{translate("Loading conversations…")}</p>
      ) : items.length > 0 ? (
        <ul className="history-list">
          {items.map((item, index) => (
            <li key={text(item.id) || index}>
              <button type="button" className="history-item" onClick={() => onChoose(text(item.id))}>
                <Icon name="message" />
                <span dir="auto">{text(item.title) || text(item.question) || translate("Conversation")}</span>
              </button>
            </li>
          ))}
        </ul>
      ) : (
        <p className="muted history-empty">
          <Icon name="clock" />
          {translate("No conversations here yet.")}
        </p>
      )}
    </Dialog>
  );
}

export interface CitationState {
  citation: Citation;
  target: { documentId: string; recordingId: string };
  checking: boolean;
  error: string;
}

interface CitationDialogProps {
  state: CitationState | null;
  onClose(): void;
  onOpen(path: string): void;
}

export function CitationDialog({ state, onClose, onOpen }: CitationDialogProps) {
  if (!state) return <Dialog open={false} title="" onClose={onClose} />;
  const { citation, target, checking, error } = state;
  const quote = text(citation.quote) || text(citation.q);
  return (
    <Dialog
      open
      title={citationName(citation) || translate("Source excerpt")}
      description={citationDescription(citation)}
      onClose={onClose}
    >
      <div className="citation-body">
        {checking ? (
          <p className="muted">{translate("Checking source access…")}</p>
        ) : error ? (
          <Notice tone="error">{error}</Notice>
        ) : (
          <blockquote className="citation-quote" dir="auto">
            {quote ||
              translate("An excerpt was not supplied for this citation. Open the source to inspect its context.")}
          </blockquote>
        )}
        <Button variant="secondary" className="full-width" onClick={() => onOpen(citationPath(target))}>
          <Icon name="book" />
          {translate("Open full source")}
          <Icon name="external" />
        </Button>
      </div>
    </Dialog>
  );
}
