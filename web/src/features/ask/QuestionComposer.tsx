// The question field with its send and stop buttons. Enter sends; Shift +
// Enter starts a new line.

import type { KeyboardEvent, RefObject } from "react";

import { IconButton } from "../../components/IconButton";
import { translate } from "../../i18n/translate";
import { MAX_QUESTION } from "./askRules";

interface QuestionComposerProps {
  composer: RefObject<HTMLTextAreaElement | null>;
  question: string;
  placeholder: string;
  asking: boolean;
  mayAsk: boolean;
  onEdit(question: string): void;
  onAsk(): void;
  onStop(): void;
}

export function QuestionComposer(props: QuestionComposerProps) {
  const { composer, question, placeholder, asking, mayAsk, onEdit, onAsk, onStop } = props;
  const onKey = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === "Enter" && !event.shiftKey && !event.nativeEvent.isComposing) {
      event.preventDefault();
      onAsk();
    }
  };
  return (
    <form
      className="question-composer"
      onSubmit={(event) => {
        event.preventDefault();
        onAsk();
      }}
    >
      <textarea
        ref={composer}
        id="question"
        dir="auto"
        rows={1}
        maxLength={MAX_QUESTION}
        aria-label={translate("Ask a question")}
        aria-describedby="question-hint"
        placeholder={placeholder}
        value={question}
        disabled={asking || !mayAsk}
        onChange={(event) => onEdit(event.target.value)}
        onKeyDown={onKey}
      />
      <span id="question-hint" className="sr-only">
        {translate("Enter to send. Shift + Enter for a new line.")}
      </span>
      {asking ? (
        <IconButton label={translate("Stop response")} icon="square" onClick={onStop} />
      ) : (
        <IconButton
          label={translate("Send question")}
          icon="arrow-up"
          variant="primary"
          type="submit"
          disabled={question.trim().length < 2 || !mayAsk}
        />
      )}
    </form>
  );
}
