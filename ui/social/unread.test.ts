import { describe, expect, it } from "vitest";
import { unreadBadge } from "./unread";

describe("unread badge", () => {
  it.each([
    [{}, {}, {}, 0, null],
    [{ a: 3 }, { g: 2 }, { g: 2 }, 1, "6"],
    [{ a: 7 }, { g: 2 }, {}, 1, "9+"],
    [{ a: 4, b: 5 }, {}, {}, 0, "9"],
    [{ a: 0 }, { g: 0 }, { g: 4 }, 0, null],
  ])("users %j groups %j mentions %j requests %i → %j", (byUser, byGroup, mentions, incoming, badge) => {
    expect(
      unreadBadge({ unreadByUser: byUser, unreadByGroup: byGroup, mentionByGroup: mentions, incomingRequests: incoming }),
    ).toBe(badge);
  });
});
