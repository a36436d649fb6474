import { describe, expect, it } from "vitest";
import { applyMention, highlightMentions, mentionedIds, mentionQuery, mentionSuggestions } from "./mentions";

const members = [
  { userId: "1", displayName: "Ann" },
  { userId: "2", displayName: "Eve" },
  { userId: "3", displayName: "Evelyn" },
  { userId: "4", displayName: "Bob" },
];

describe("mentions", () => {
  it("suggests @everyone and matching members for the text after a trailing @", () => {
    expect(mentionQuery("hi @Ev")).toBe("ev");
    expect(mentionQuery("hi @")).toBe("");
    expect(mentionQuery("hi @ev x")).toBeNull();
    expect(mentionQuery("mail@x@y")).toBe("y");
    expect(mentionSuggestions("ev", members, "1")).toEqual(["everyone", "Eve", "Evelyn"]);
    expect(mentionSuggestions("", members, "1")).toEqual(["everyone", "Eve", "Evelyn", "Bob"]);
    expect(applyMention("hi @ev", "everyone")).toBe("hi @everyone ");
  });

  it("mentions everybody but the sender with @everyone, else the members named after an @", () => {
    expect(mentionedIds("yo @everyone", members, "1")).toEqual(["2", "3", "4"]);
    expect(mentionedIds("yo @Bob and @eve", members, "1")).toEqual(["4"]);
  });

  // Whole names only: a name that merely begins another word is no mention.
  const named = [...members, { userId: "5", displayName: "Jo Ann" }, { userId: "6", displayName: "Zoë" }];
  it.each([
    ["@Evelyn", ["3"]],
    ["@Eve", ["2"]],
    ["@Eve, @Evelyn", ["2", "3"]],
    ["@Evelyn and @Eve!", ["2", "3"]],
    ["@Eveline", []],
    ["@Eve_", []],
    ["@Eve2", []],
    ["@Eve's turn", ["2"]],
    ["(@Bob)", ["4"]],
    ["@Bobby and @Bob", ["4"]],
    ["@Jo Ann hi", ["5"]],
    ["@Jo Annie", []],
    ["@Zoë!", ["6"]],
    ["@Zoëa", []],
    ["@everyoneelse", []],
    ["@everyone.", ["2", "3", "4", "5", "6"]],
    ["mail@Bob", ["4"]],
    ["@ Bob", []],
  ])("%j mentions %j", (text, ids) => {
    expect(mentionedIds(text, named, "1")).toEqual(ids);
  });

  it("highlights the longer name as a whole when a shorter one is its beginning", () => {
    expect(highlightMentions("hey @Evelyn and @Eve!", ["2", "3"], members)).toEqual([
      { text: "hey ", mention: false },
      { text: "@Evelyn", mention: true },
      { text: " and ", mention: false },
      { text: "@Eve", mention: true },
      { text: "!", mention: false },
    ]);
    expect(highlightMentions("@Bob @everyone", [], members)).toEqual([
      { text: "@Bob ", mention: false },
      { text: "@everyone", mention: true },
    ]);
  });

  it("highlights whole names only", () => {
    expect(highlightMentions("@Evelyn, @Eve", ["2"], members)).toEqual([
      { text: "@Evelyn, ", mention: false },
      { text: "@Eve", mention: true },
    ]);
    expect(highlightMentions("@everyones", [], members)).toEqual([{ text: "@everyones", mention: false }]);
  });
});
