import { expect, it } from "vitest";

import { awaitsDuplicateChoice, mayAsk, mayCancel, mayDismiss, mayRetry } from "./uploadRules";
import type { JobView } from "./uploadState";

// What each job state offers: retry, cancel, dismiss, the duplicate's choice, Ask.
it.each<[string, Partial<JobView>, [boolean, boolean, boolean, boolean, boolean]]>([
  ["queued", {}, [false, true, false, false, false]],
  ["uploading", {}, [false, true, false, false, false]],
  ["finalizing", {}, [false, false, false, false, false]],
  ["processing", {}, [false, false, false, false, false]],
  ["ready", { documentId: "d1" }, [false, false, true, false, true]],
  ["ready", {}, [false, false, true, false, false]],
  ["failed", {}, [true, false, true, false, false]],
  ["error", {}, [true, false, true, false, false]],
  ["processing_failed", {}, [true, false, false, false, false]],
  ["cancelled", {}, [false, false, true, false, false]],
  ["duplicate_confirmation_required", {}, [false, false, true, true, false]],
])("a job %s %j", (state, extra, offers) => {
  const job = { id: "j1", state, ...extra } as unknown as JobView;
  expect([mayRetry(job), mayCancel(job), mayDismiss(job), awaitsDuplicateChoice(job), mayAsk(job)]).toEqual(offers);
});
