import { describe, expect, it } from "vitest";
import { SentenceCutter, speakableText } from "./speakable";

describe("speakableText", () => {
  it.each([
    ["fenced code across lines", "Try this:\n```js\nconst a = 1;\n```\nDone.", "Try this: code block Done."],
    ["inline code", "Press `E` to open", "Press E to open"],
    ["image and link", "![the map](m.png) see [the wiki](https://x.y/z)", "the map see the wiki"],
    ["bold and italics", "**Stormveil** and __gate__, *left* or _right_", "Stormveil and gate, left or right"],
    ["headings, bullets, numbers", "## Boss\n- dodge\n* roll\n+ heal\n1. first\n12. twelfth", "Boss dodge roll heal first twelfth"],
    ["emoji, flags and joiners", "Go 👍🏽 there 🇩🇪 now 👨‍👩‍👧 ❤️!", "Go there now !"],
    ["paragraphs and lines", "One\n\n\nTwo\nthree", "One. Two three"],
    ["whitespace runs", "  a \t  b  ", "a b"],
    ["only an emoji", "🎉", ""],
  ])("%s", (_name, input, want) => {
    expect(speakableText(input)).toBe(want);
  });
});

function cutAll(pieces: string[]) {
  const c = new SentenceCutter();
  const steps = pieces.map((p) => c.push(p));
  return { steps, final: c.flush() };
}

describe("SentenceCutter", () => {
  it("joins a sentence split across pieces and gives it out as soon as it is complete", () => {
    const { steps, final } = cutAll(["Go to the gr", "eat hall. Then take", " the lift!"]);
    expect(steps).toEqual([[], ["eat hall. ".length ? "Go to the great hall. " : ""], ["Then take the lift!"]]);
    expect(final).toEqual([]);
  });

  it("cuts a number at its point, keeps a run of terminators with its sentence, drops stray ones", () => {
    const { steps, final } = cutAll(["It costs 2.5 gold?!? ", "... Yes\n\nNo"]);
    expect(steps).toEqual([["It costs 2.", "5 gold?!? "], ["Yes\n\n"]]);
    expect(final).toEqual(["No"]);
  });

  it("speaks an unfinished tail only in the final cut, and not when it is blank", () => {
    const c = new SentenceCutter();
    expect(c.push("last words")).toEqual([]);
    expect(c.flush()).toEqual(["last words"]);
    expect(c.push("Done.   ")).toEqual(["Done.   "]);
    expect(c.flush()).toEqual([]);
  });
});
