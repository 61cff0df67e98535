// Ask: scoped questions with cited sources, earlier conversations of the
// scope, citation excerpts, and stopping a question in flight; the
// operations behind it are in useAskOperations.

import { useEffect, useReducer, useRef } from "react";

import { Button } from "../../components/Button";
import { Icon } from "../../components/Icon";
import { translate, useI18nVersion } from "../../i18n/translate";
import { capabilityEnabled } from "../../shared/capabilities";
import { openWeb } from "../../shared/commands";
import { errorText } from "../../shared/errors";
import { useQuietOnReturn } from "../../shared/liveRegions";
import { isSourceReady } from "../../shared/sources";
import { getAppState, useAppStore } from "../../shared/store";
import "./ask.css";
import { AskEmpty } from "./AskEmpty";
import { choiceLabel, citationButtonTitle, readSources, SCOPE_LABELS, scopeKind, scopePayload } from "./askRules";
import { CitationDialog } from "./CitationDialog";
import { HistoryDialog } from "./HistoryDialog";
import { ScopeDialog } from "./ScopeDialog";
import { askReducer, initialAsk } from "./askState";
import { MessageCard } from "./MessageCard";
import { QuestionComposer } from "./QuestionComposer";
import { ScopeToolbar } from "./ScopeToolbar";
import { useAskOperations } from "./useAskOperations";

const DEBOUNCE_MS = 240;
const NOT_READY = "This source is not ready for questions yet. Check readiness or choose another source.";

export function Ask({ active }: { active: boolean }) {
  useI18nVersion();
  const session = useAppStore((state) => state.session);
  const capabilities = useAppStore((state) => state.bootstrap?.capabilities);
  const [state, dispatch] = useReducer(askReducer, null, () => {
    const initial = getAppState().askTarget;
    return initialAsk(initial ? { kind: scopeKind(initial.kind), id: initial.id, title: initial.title } : null);
  });
  const { kind, sourceId, sources, checking, sourceError, question, messages, asking, feedback } = state;

  const composer = useRef<HTMLTextAreaElement>(null);
  const end = useRef<HTMLDivElement>(null);
  // Shown again, the conversation and its feedback say nothing that did not change.
  const conversationRegion = useQuietOnReturn<HTMLDivElement>();
  const feedbackRegion = useQuietOnReturn<HTMLDivElement>();

  const unavailable = !capabilityEnabled(capabilities, "qa");
  const current = sources.find((item) => item.id === sourceId);
  const ready = kind === "workspace" || (current !== undefined && isSourceReady(current.item, kind));
  const payload = scopePayload(kind, sourceId);
  const mayAsk = payload !== null && ready && sourceError === "" && !checking && !unavailable;
  const workspaceName = session?.workspaceName || translate("Current workspace");
  const scopeTitle = kind === "workspace" ? workspaceName : current?.title || choiceLabel(kind);
  const statusText = unavailable
    ? translate("Questions are currently unavailable.")
    : sourceError || (checking ? translate("Checking source…") : ready ? "" : translate(NOT_READY));
  const showReadiness = kind !== "workspace" && sourceId !== "" && statusText !== "" && !unavailable;

  const {
    mounted,
    newConversation,
    ask,
    stop,
    checkReadiness,
    applyScope,
    openHistory,
    openConversation,
    openCitation,
    closeCitation,
  } = useAskOperations({ state, dispatch, payload, mayAsk, composer });

  // ---- Leaving the view closes the dialogs.
  useEffect(() => {
    if (!active) dispatch({ type: "left" });
  }, [active]);

  // ---- The current source's list, 240 ms after the view becomes active or the scope changes.
  useEffect(() => {
    if (!active || kind === "workspace") return undefined;
    let live = true;
    const timer = setTimeout(() => {
      dispatch({ type: "sourceChecking" });
      readSources(kind, "", sourceId).then(
        (list) => {
          if (!live || !mounted.current) return;
          dispatch({ type: "sourcesRead", sources: list });
        },
        (failure: unknown) => {
          if (!live || !mounted.current) return;
          dispatch({ type: "sourceFailed", error: errorText(failure) });
          dispatch({ type: "sourceCheckEnded" });
        },
      );
    }, DEBOUNCE_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [active, kind, sourceId, mounted]);

  // ---- Scroll to the end as messages arrive.
  useEffect(() => {
    if (active) end.current?.scrollIntoView?.({ block: "end" });
  }, [messages, asking, active]);

  const emptyHeading = () => {
    if (statusText === "") return translate(kind === "workspace" ? "Ask your workspace" : "Ask this source");
    if (sourceError) return translate("Source needs attention");
    if (unavailable) return translate("Questions unavailable");
    if (checking) return translate("Checking your source");
    return translate(`${SCOPE_LABELS[kind]} is not ready`);
  };
  const readinessButton = showReadiness && (
    <Button variant="secondary" size="small" busy={checking} onClick={() => void checkReadiness()}>
      <Icon name="refresh" />
      {translate(kind === "project" ? "Retry source" : "Check readiness")}
    </Button>
  );
  const placeholder = mayAsk
    ? translate("Ask a question…")
    : unavailable
      ? translate("Questions unavailable")
      : checking
        ? translate("Checking source…")
        : translate("Source is not ready yet");
  const scopeLabel = translate(SCOPE_LABELS[kind]);
  const feedbackLine = [statusText, feedback].filter((part) => part !== "").join(" ");

  return (
    <div className="ask-view">
      <h1 className="sr-only">{translate("Ask Lumivare")}</h1>
      <ScopeToolbar
        scopeLabel={scopeLabel}
        scopeTitle={scopeTitle}
        historyDisabled={asking || payload === null}
        newDisabled={asking || messages.length === 0}
        onScope={() => dispatch({ type: "dialogOpened", dialog: "scope" })}
        onHistory={() => void openHistory()}
        onNew={newConversation}
      />

      {messages.length > 0 && feedbackLine !== "" && (
        <div
          ref={feedbackRegion.ref}
          className="ask-feedback"
          role={feedback || sourceError ? (feedbackRegion.quiet ? "status" : "alert") : undefined}
          aria-live={feedback || sourceError ? feedbackRegion.live : undefined}
        >
          <span>{feedbackLine}</span>
          {readinessButton}
        </div>
      )}

      <div
        className={messages.length === 0 ? "conversation conversation-empty" : "conversation"}
        ref={conversationRegion.ref}
        role="log"
        aria-live={conversationRegion.live}
        aria-label={translate("Conversation")}
      >
        {messages.length === 0 && (
          <AskEmpty
            heading={emptyHeading()}
            statusText={statusText}
            readinessButton={readinessButton}
            mayAsk={mayAsk}
            onSuggestion={(suggestion) => {
              dispatch({ type: "questionEdited", question: suggestion });
              composer.current?.focus();
            }}
          />
        )}
        {messages.map((item) => (
          <MessageCard
            key={item.id}
            message={item}
            citationTitle={(cited, index) => citationButtonTitle(cited, index, kind, current?.title ?? "")}
            onCitation={(cited) => void openCitation(cited)}
          />
        ))}
        {asking && (
          <p className="answer-working">
            <span className="working-dot" aria-hidden="true" />
            {translate("Finding evidence and preparing your answer…")}
          </p>
        )}
        <div ref={end} />
      </div>

      <div className="ask-bottom">
        <QuestionComposer
          composer={composer}
          question={question}
          placeholder={placeholder}
          asking={asking}
          mayAsk={mayAsk}
          onEdit={(value) => dispatch({ type: "questionEdited", question: value })}
          onAsk={() => void ask()}
          onStop={stop}
        />
      </div>

      <ScopeDialog
        open={active && state.dialog === "scope"}
        kind={kind}
        sourceId={sourceId}
        sources={sources}
        workspaceName={workspaceName}
        onClose={() => dispatch({ type: "dialogClosed", dialog: "scope" })}
        onApply={applyScope}
      />
      <HistoryDialog
        open={active && state.dialog === "history"}
        loading={state.historyLoading}
        sessions={state.history}
        onClose={() => dispatch({ type: "dialogClosed", dialog: "history" })}
        onChoose={(id) => void openConversation(id)}
      />
      <CitationDialog
        state={active ? state.citation : null}
        onClose={closeCitation}
        onOpen={(path) =>
          openWeb(path).catch(
            (failure: unknown) => mounted.current && dispatch({ type: "feedback", feedback: errorText(failure) }),
          )
        }
      />
    </div>
  );
}
