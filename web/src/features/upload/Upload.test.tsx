import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { appStore, getAppState } from "../../shared/store";
import {
  bootstrapReply,
  defaultScript,
  deferred,
  sampleSession,
  serviceScript,
  type FakeHandler,
} from "../../testing/fakeCore";
import { byLabel, byText, click, flush, notices, startPage, unmount } from "../../testing/render";

// The view polls on a timer: the clock moves only when a test moves it, so
// that a slow run cannot slip an extra load in between two steps.
beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  unmount();
  vi.useRealTimers();
});

const file = (n: number) => ({ id: `f-${n}`, name: `File ${n}.pdf`, size: 1000 * n, mimeType: "application/pdf" });
const job = (id: string, state: string, extra: Record<string, unknown> = {}) => ({
  id,
  name: `${id}.pdf`,
  state,
  documentId: null,
  totalBytes: 1_024_000,
  error: null,
  ...extra,
});

async function openUpload(
  handlers: Record<string, FakeHandler>,
  role = "member",
  capabilities: Record<string, unknown> = {},
) {
  const base = bootstrapReply({ session: { ...sampleSession, role } });
  base.capabilities = { ...(base.capabilities as object), ...capabilities };
  const started = await startPage({
    ...defaultScript(base),
    api_request: serviceScript({ projects: () => ({ projects: [{ id: "p-1", name: "Launch" }] }) }),
    ...handlers,
  });
  await act(async () => appStore.setView("upload"));
  await flush();
  return started;
}

const section = (page: HTMLElement) => page.querySelector<HTMLElement>('[data-view="upload"]')!;
const names = (page: HTMLElement) =>
  Array.from(page.querySelectorAll(".selected-file-list .file-name"), (item) => item.textContent);

describe("Upload", () => {
  it("keeps the first 10 picks without repeats, and starts them to a project or the workspace", async () => {
    const picks = [
      [1, 2, 3, 4, 5, 6, 7],
      [7, 8, 9, 10, 11, 12, 13],
    ];
    // The view polls the job list every 2 s while shown: it lists the jobs
    // started, as the core does, whenever a slow run lets a poll land.
    const started: Array<Record<string, unknown>> = [];
    const { core, page } = await openUpload({
      document_pick_files: () => (picks.shift() ?? []).map(file),
      document_upload_start: (args) => {
        const jobs = (args.request as { fileIds: string[] }).fileIds.map((id) => job(`job-${id}`, "queued"));
        started.push(...jobs);
        return jobs;
      },
      document_upload_jobs: () => started,
    });
    await click(byText(page, "Choose files", "button"));
    await click(byText(page, "Add files", "button"));
    expect(names(page)).toEqual(Array.from({ length: 10 }, (_, index) => `File ${index + 1}.pdf`));

    await click(byLabel(page, "Remove File 2.pdf"));
    await click(page.querySelector("#upload-destination"));
    await click(byText(document.body, "Launch", '[role="option"]'));
    await click(byText(page, "Upload", "button"));
    const [first] = core.callsOf("document_upload_start");
    expect(first).toEqual({
      request: { fileIds: ["f-1", "f-3", "f-4", "f-5", "f-6", "f-7", "f-8", "f-9", "f-10"], projectId: "p-1" },
    });
    expect(notices(section(page))).toEqual(["Upload started. You can keep using Lumivare while it finishes."]);
    expect(page.querySelectorAll(".upload-job")).toHaveLength(9);

    picks.push([20]);
    await click(page.querySelector("#upload-destination"));
    await click(byText(document.body, "Northwind Research", '[role="option"]'));
    await click(byText(page, "Choose files", "button"));
    await click(byText(page, "Upload", "button"));
    expect(core.callsOf("document_upload_start")[1]).toEqual({ request: { fileIds: ["f-20"] } });
  });

  it.each<[string, Record<string, unknown>, string, boolean]>([
    ["half sent", job("a", "uploading", { sentBytes: 512_000 }), "Uploading · 50%", true],
    ["nothing sent yet", job("a", "uploading"), "Uploading", false],
    ["between transfer and completion", job("a", "finalizing", { sentBytes: 1_024_000 }), "Processing", false],
    ["an unknown state", job("a", "teleporting"), "Needs attention", false],
  ])("a job %s", async (_name, shown, label, bar) => {
    const { page } = await openUpload({ document_upload_jobs: () => [shown] });
    expect(page.querySelector(".upload-job-copy .small")?.textContent).toBe(label);
    const progress = page.querySelector<HTMLProgressElement>("progress");
    expect(progress !== null).toBe(bar);
    if (progress) expect(progress.value).toBe(50);
    // Only queued and uploading jobs can be cancelled; finalizing has no button.
    expect(page.querySelector(".upload-job-top button") !== null).toBe(shown.state === "uploading");
  });

  it("shows the core's job error as it is, and offers review and dismiss for a duplicate", async () => {
    let jobs = [
      job("dup", "duplicate_confirmation_required"),
      job("bad", "failed", { error: "<b>This PDF is larger than 25 MB.</b>" }),
    ];
    const { core, page } = await openUpload({
      document_upload_jobs: () => jobs,
      document_upload_confirm_duplicate: () => {
        jobs = [job("dup", "ready", { documentId: "d-1" })];
        return null;
      },
    });
    expect(page.querySelector(".upload-job p.field-error")?.textContent).toBe("<b>This PDF is larger than 25 MB.</b>");
    expect(page.querySelector(".upload-job b")).toBeNull();
    const duplicate = page.querySelector(".upload-job")!;
    expect(Array.from(duplicate.querySelectorAll("button"), (button) => button.textContent)).toEqual([
      "Review duplicate",
      "Dismiss from this device",
    ]);
    await click(byText(duplicate, "Review duplicate", "button"));
    expect(page.querySelector(".dialog-heading h2")?.textContent).toBe("Keep another copy?");
    await click(byText(page, "Upload another copy", "button"));
    expect(core.callsOf("document_upload_confirm_duplicate")).toEqual([{ id: "dup" }]);
    expect(page.querySelector(".dialog-content")).toBeNull();
    await click(byText(page, "Ask this document", "button"));
    expect(getAppState().askTarget).toMatchObject({ kind: "document", id: "d-1", title: "dup.pdf" });
  });

  it("sends only the first of two quick cancels, and a list fetched before the action does not overwrite the reload", async () => {
    vi.useFakeTimers();
    const early = deferred<unknown>();
    const cancel = deferred<unknown>();
    let jobsCalls = 0;
    const { core, page } = await openUpload({
      document_upload_jobs: () => {
        jobsCalls += 1;
        if (jobsCalls === 1) return [job("a", "uploading", { sentBytes: 1 }), job("b", "queued")];
        if (jobsCalls === 2) return early.promise;
        return [job("a", "cancelled"), job("b", "queued")];
      },
      document_upload_cancel: () => cancel.promise,
    });
    await act(async () => vi.advanceTimersByTime(2000));
    expect(jobsCalls).toBe(2);
    await act(async () => {
      byLabel(page, "Cancel upload a.pdf")!.click();
      byLabel(page, "Cancel upload b.pdf")!.click();
    });
    expect(core.callsOf("document_upload_cancel")).toEqual([{ id: "a" }]);
    cancel.resolve(null);
    await flush();
    early.resolve([job("a", "uploading", { sentBytes: 2 }), job("b", "queued")]);
    await flush();
    expect(page.querySelector(".upload-job-copy .small")?.textContent).toBe("Cancelled");
  });

  it("polls only while shown and visible, never for a role that may not upload", async () => {
    vi.useFakeTimers();
    const { core, page } = await openUpload({}, "viewer");
    await act(async () => vi.advanceTimersByTime(6000));
    expect(core.callsOf("document_upload_jobs")).toEqual([]);
    expect(notices(section(page))).toContain(
      "Your role can review documents but cannot upload them. Ask a workspace admin for member access.",
    );
    expect((byText(page, "Choose files", "button") as HTMLButtonElement).disabled).toBe(true);
    unmount();

    const member = await openUpload({}, "member", { documentUpload: false });
    expect(notices(section(member.page))).toContain(
      "Document uploads are not enabled in this build. You can upload through your Lumivare workspace.",
    );
    expect(member.core.callsOf("document_upload_jobs")).toEqual([]);
    unmount();

    const shown = await openUpload({});
    for (let poll = 0; poll < 2; poll += 1) {
      await act(async () => vi.advanceTimersByTime(2000));
      await flush();
    }
    expect(shown.core.callsOf("document_upload_jobs")).toHaveLength(3);
    await act(async () => appStore.setView("ask"));
    await act(async () => vi.advanceTimersByTime(6000));
    await flush();
    expect(shown.core.callsOf("document_upload_jobs")).toHaveLength(3);
  });
});
