import { describe, expect, it } from "vitest";
import contract from "./realtime-contract.json";
import { CLIENT_MESSAGE_MEMBERS, parseServerMessage, SERVER_MESSAGE_MEMBERS } from "./realtime";

describe("realtime contract", () => {
  it("the list the service's tests check is the client's own, type for type and member for member", () => {
    expect(contract.server).toEqual(SERVER_MESSAGE_MEMBERS);
    expect(contract.client).toEqual(CLIENT_MESSAGE_MEMBERS);
  });

  it.each([
    [{ type: "group_update", seq: 4, groupId: "g" }, null],
    [{ type: "presence", userId: "u", online: false, game: null }, null],
    [{ type: "group_update", groupId: "g" }, "group_update without seq"],
    [{ type: "whatever" }, 'unknown type "whatever"'],
    [{ kind: "dm" }, "unknown type undefined"],
    [{ type: "toString" }, 'unknown type "toString"'],
    ["dm", "not an object"],
  ])("parses %j", (value, problem) => {
    const parsed = parseServerMessage(value);
    if (problem === null) expect(parsed).toEqual({ message: value });
    else expect(parsed).toEqual({ problem });
  });
});
