import { describe, expect, it } from "vitest";
import { placed, type ConversationMessage } from "./useConversation";

const msg = (id: string, extra: Partial<ConversationMessage> = {}): ConversationMessage => ({ id, text: id, ...extra });

describe("a stored or live message and its pending bubble", () => {
  const pending = msg("pending-c1", { clientId: "c1", pending: true });
  it.each([
    ["the echo first replaces the bubble in place", [msg("a"), pending, msg("b")], msg("s1", { clientId: "c1" }), ["a", "s1", "b"]],
    ["the answer after the echo adds nothing", [msg("a"), msg("s1", { clientId: "c1" })], msg("s1", { clientId: "c1" }), ["a", "s1"]],
    [
      "a bubble whose message is already listed goes",
      [msg("s1", { clientId: "c1" }), pending],
      msg("s1", { clientId: "c1" }),
      ["s1"],
    ],
    ["someone else's message is appended", [pending], msg("x", { clientId: "other" }), ["pending-c1", "x"]],
    ["a message without a client id is kept once", [msg("x")], msg("x"), ["x"]],
  ])("%s", (_what, list, arriving, ids) => {
    const out = placed(list, arriving);
    expect(out.map((m) => m.id)).toEqual(ids);
    expect(out.filter((m) => m.pending && m.clientId === "c1")).toHaveLength(ids.includes("pending-c1") ? 1 : 0);
  });
});
