// A cited source's excerpt, checked against the service before it is
// opened in the web application.

import { Button } from "../../components/Button";
import { Dialog } from "../../components/Dialog";
import { Icon } from "../../components/Icon";
import { Notice } from "../../components/Notice";
import { translate } from "../../i18n/translate";
import { text } from "../../shared/replies";
import { citationDescription, citationName, citationPath } from "./askRules";
import type { CitationState } from "./askState";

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
