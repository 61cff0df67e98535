// The dialog that chooses where questions go: the workspace, or one
// project, recording or document found by search.

import { useEffect, useState } from "react";

import { Button } from "../../components/Button";
import { Dialog } from "../../components/Dialog";
import { Icon } from "../../components/Icon";
import { Notice } from "../../components/Notice";
import { Select } from "../../components/Select";
import { SelectField } from "../../components/SelectField";
import { translate } from "../../i18n/translate";
import { errorText } from "../../shared/errors";
import { isSourceReady } from "../../shared/sources";
import { SCOPE_KINDS, SCOPE_LABELS, choiceLabel, readSources, type ScopeKind, type SourceItem } from "./askRules";
import type { ScopeChoice } from "./askState";

const DEBOUNCE_MS = 240;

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
