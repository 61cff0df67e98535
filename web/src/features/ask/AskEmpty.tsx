// Ask before the first question: what the scope allows, its readiness and
// two suggested questions.

import type { ReactNode } from "react";

import { translate } from "../../i18n/translate";

interface AskEmptyProps {
  heading: string;
  statusText: string;
  readinessButton: ReactNode;
  mayAsk: boolean;
  onSuggestion(question: string): void;
}

export function AskEmpty({ heading, statusText, readinessButton, mayAsk, onSuggestion }: AskEmptyProps) {
  return (
    <div className="ask-empty">
      <h2>{heading}</h2>
      <p className="muted">{statusText || translate("Find the decisions, details and evidence you need.")}</p>
      {readinessButton}
      {mayAsk && (
        <div className="ask-suggestions">
          {["What decisions need a follow-up?", "Summarize the main risks."].map((suggestion) => (
            <button
              key={suggestion}
              type="button"
              className="suggestion"
              onClick={() => onSuggestion(translate(suggestion))}
            >
              {translate(suggestion)}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
