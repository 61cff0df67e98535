// The asynchronous reads of a saved recording's details: its playback
// address, the projects it may be moved to and whether the service is ready
// for questions about it. Each drops its replies once the view closed, the
// owner changed or a newer read started.

import { useCallback, useEffect, useRef, type Dispatch } from "react";

import { apiRequest, invoke } from "../../shared/commands";
import { isObject, listFrom } from "../../shared/replies";
import { isSourceReady } from "../../shared/sources";
import { pageHidden } from "../../shared/visibility";
import { type DetailsEvent, playbackInputs, refusalPassing } from "./detailsState";
import { currentOwnerKey } from "./localRecordings";
import { failureCode, type Recording } from "./recording";

const READINESS_WINDOW_MS = 120_000;
const READINESS_EVERY_MS = 5000;
const PLAYBACK_RETRY_MS = 3000;

/** Whether the owner the view was opened for is still the current one. */
export function useStillOwner(): () => boolean {
  const owner = useRef(currentOwnerKey());
  return useCallback(() => currentOwnerKey() === owner.current, []);
}

function singleItem(reply: unknown): unknown {
  if (!isObject(reply)) return reply;
  if (reply.data !== undefined && reply.data !== null) return reply.data;
  if (reply.recording !== undefined && reply.recording !== null) return reply.recording;
  return reply;
}

interface PlaybackRead {
  recording: Recording;
  active: boolean;
  /** The playback state's failure inputs, lasting flag and ask counter. */
  failedWith: string | null;
  lasting: boolean;
  ask: number;
  stillOwner: () => boolean;
  emit: Dispatch<DetailsEvent>;
}

/** Asks for the playback address; gives the inputs a player failure is kept with. */
export function usePlaybackAddress({
  recording,
  active,
  failedWith,
  lasting,
  ask,
  stillOwner,
  emit,
}: PlaybackRead): string {
  const id = recording.id;
  // Asked anew each time the view becomes active. A refusal that passes by itself (the session was being refreshed) is
  // asked again after a few seconds, so the notice does not outlive its
  // cause; a player that failed, or a refusal met while the record was still
  // open, is asked again once what playback depends on changes, never for a
  // mere save of the record. Any other refusal stays until the view is
  // mounted anew.
  const inputs = playbackInputs(recording);
  const inputsNow = useRef(inputs);
  inputsNow.current = inputs;
  useEffect(() => emit({ type: "recordChanged", inputs }), [failedWith, inputs, emit]);
  useEffect(() => {
    if (!active || lasting) return undefined;
    let current = true;
    let again: ReturnType<typeof setTimeout> | undefined;
    // A failure is kept with the inputs this request was made for, so a
    // record changed meanwhile asks again (the effect above).
    const askedWith = inputsNow.current;
    invoke("capture_playback_url", { id }).then(
      (url) => {
        if (!current || !stillOwner()) return;
        if (typeof url === "string" && url !== "") emit({ type: "playbackAnswered", url });
        else emit({ type: "playerFailed", inputs: askedWith });
      },
      (failure) => {
        if (!current || !stillOwner()) return;
        const code = failureCode(failure);
        emit({ type: "playbackRefused", code, inputs: askedWith });
        if (refusalPassing(code) === "by-itself")
          again = setTimeout(() => emit({ type: "playbackAgain" }), PLAYBACK_RETRY_MS);
      },
    );
    return () => {
      current = false;
      clearTimeout(again);
    };
  }, [active, lasting, id, ask, stillOwner, emit]);
  return inputs;
}

/** Reads the projects once per mount, once they may be chosen (active, not locked, a role that may change). */
export function useProjects(wanted: boolean, stillOwner: () => boolean, emit: Dispatch<DetailsEvent>): void {
  const projectsRead = useRef(false);
  useEffect(() => {
    if (!wanted || projectsRead.current) return;
    projectsRead.current = true;
    let current = true;
    apiRequest("projects", { limit: 50 }).then(
      (reply) => {
        if (current && stillOwner())
          emit({
            type: "projectsRead",
            projects: listFrom<Record<string, unknown>>(reply, "projects").filter(
              (entry) => typeof entry === "object" && entry !== null,
            ),
          });
      },
      () => {
        if (current && stillOwner()) emit({ type: "projectsFailed" });
      },
    );
    return () => {
      current = false;
    };
  }, [wanted, stillOwner, emit]);
}

interface ReadinessRead {
  recordingId: string | null;
  askable: boolean;
  shown: boolean;
  stillOwner: () => boolean;
  emit: Dispatch<DetailsEvent>;
}

/** Checks whether questions may be asked; gives the check a press starts. */
export function useQuestionReadiness({
  recordingId,
  askable,
  shown,
  stillOwner,
  emit,
}: ReadinessRead): (automatic: boolean) => Promise<void> {
  // Checks 5 s apart for 120 s from each start or return to visibility.
  // Every check and every hiding advances the token, which voids the
  // replies and timers of the checks before.
  const readinessToken = useRef(0);
  const deadline = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const shownNow = useRef(shown);
  shownNow.current = shown;
  const check = useCallback(
    async (automatic: boolean) => {
      if (!shownNow.current || pageHidden() || !stillOwner() || recordingId === null) return;
      if (automatic && Date.now() >= deadline.current) return;
      clearTimeout(timer.current);
      readinessToken.current += 1;
      const token = readinessToken.current;
      emit({ type: "checkStarted" });
      try {
        const item = singleItem(await apiRequest("recording", { id: recordingId }));
        if (token !== readinessToken.current) return;
        const ready = isObject(item) && item.id === recordingId && isSourceReady(item, "recording");
        emit({ type: "checkAnswered", ready });
        if (!ready && Date.now() < deadline.current)
          timer.current = setTimeout(() => void check(true), READINESS_EVERY_MS);
      } catch {
        if (token !== readinessToken.current) return;
        emit({ type: "checkFailed" });
      }
    },
    [recordingId, stillOwner, emit],
  );
  useEffect(() => {
    if (!shown || !askable) return undefined;
    deadline.current = Date.now() + READINESS_WINDOW_MS;
    void check(true);
    return () => {
      readinessToken.current += 1;
      clearTimeout(timer.current);
      emit({ type: "checkStopped" });
    };
  }, [shown, askable, check, emit]);
  return check;
}
