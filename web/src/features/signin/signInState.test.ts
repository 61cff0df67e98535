import { describe, expect, it } from "vitest";

import { initialSignIn, signInReducer, type SignInEvent, type SignInState } from "./signInState";

const run = (events: SignInEvent[], from: SignInState = initialSignIn) => events.reduce(signInReducer, from);
const offered: SignInEvent = {
  type: "workspacesOffered",
  workspaces: [{ id: "w1", name: "Northwind" }],
  selectionToken: "t",
};

describe("sign-in stages", () => {
  it.each<[string, SignInEvent[], SignInState["stage"]["kind"]]>([
    [
      "a browser sign-in that offered workspaces stays on them when it ends",
      [{ type: "browserWaiting", provider: "google" }, offered, { type: "browserEnded" }],
      "workspaces",
    ],
    [
      "a browser sign-in that ended otherwise goes back to the options",
      [{ type: "browserWaiting", provider: "apple" }, { type: "browserEnded" }],
      "options",
    ],
    [
      "an ended cancellation does not bring back the stage a reset left",
      [offered, { type: "cancelling" }, { type: "reset" }, { type: "cancelSettled" }],
      "options",
    ],
  ])("%s", (_name, events, stage) => {
    expect(run(events).stage.kind).toBe(stage);
  });

  it("blocks the workspace choice only while workspaces are offered", () => {
    const blocked = run([offered, { type: "selectionBlocked", error: "retry" }]);
    expect(blocked.stage).toMatchObject({ kind: "workspaces", blocked: true });
    expect(blocked.error).toBe("retry");
    expect(run([{ type: "selectionBlocked", error: "retry" }])).toBe(initialSignIn);
  });

  it("a reset clears the form and the check but not the operation running", () => {
    const filled = run([
      { type: "operationStarted" },
      { type: "edited", field: "email", value: "mina@example.com" },
      { type: "passwordToggled" },
      { type: "checkVerified" },
      { type: "emailChosen", chosen: true },
      offered,
      { type: "reset" },
    ]);
    expect(filled).toEqual({ ...initialSignIn, busy: true });
  });

  it("a new browser sign-in asks for the security check again", () => {
    expect(run([{ type: "checkVerified" }, { type: "browserWaiting", provider: "google" }]).check).toBe("required");
  });
});
