// One message of the conversation: the question or the answer, its notes
// and the buttons of its cited sources.

import { Icon } from "../../components/Icon";
import { Notice } from "../../components/Notice";
import { translate } from "../../i18n/translate";
import type { Citation } from "./askRules";
import type { Message } from "./askState";

interface MessageCardProps {
  message: Message;
  citationTitle(citation: Citation, index: number): string;
  onCitation(citation: Citation): void;
}

export function MessageCard({ message, citationTitle, onCitation }: MessageCardProps) {
  return (
    <article className={`message message-${message.role}`}>
      <span className="message-author">{translate(message.role === "user" ? "You" : "Lumivare")}</span>
      <p className="answer-text" dir="auto">
        {message.text}
      </p>
      {message.visualEvidenceRequired && (
        <Notice>
          {translate(
            "This question needs visual evidence that is not available yet. Open the source in Lumivare to review its processing options.",
          )}
        </Notice>
      )}
      {message.interrupted && <p className="field-error">{translate("This answer was interrupted.")}</p>}
      {message.citations.length > 0 && (
        <div className="citations" role="group" aria-label={translate("Sources")}>
          {message.citations.map((cited, index) => (
            <button key={index} type="button" className="citation" onClick={() => onCitation(cited)}>
              <Icon name="document" />
              <span dir="auto">{citationTitle(cited, index)}</span>
            </button>
          ))}
        </div>
      )}
    </article>
  );
}
