import { describe, expect, it } from "vitest";

import { sessionFromReply } from "./session";

describe("sessionFromReply", () => {
  it.each<[string, unknown, unknown]>([
    [
      "the session member",
      { status: "signed_in", session: { user: { id: "u" }, accountId: "a" } },
      { user: { id: "u" }, accountId: "a" },
    ],
    [
      "a reply that is a session",
      { user: { id: "u" }, accountId: "a", role: "owner", plan: "Pro", workspaceName: "W", accessToken: "never" },
      { user: { id: "u" }, accountId: "a", role: "owner", plan: "Pro", workspaceName: "W" },
    ],
    ["no account", { user: { id: "u" } }, null],
    ["null session and no user", { session: null }, null],
    ["not an object", "signed_in", null],
  ])("%s", (_name, reply, expected) => {
    expect(sessionFromReply(reply)).toEqual(expected);
  });
});
