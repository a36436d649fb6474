import { afterEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { Markdown, MarkdownBlock } from "./Markdown";
import { heal } from "./heal";
import { catalog, LANGUAGES } from "../../core/i18n/catalog";
import { Localizer } from "../../core/i18n/localizer";
import { LocalizerProvider } from "../../core/i18n/react";
import { memoryPrefs } from "../../core/memoryPrefs";
import { safeUrl } from "./urls";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
vi.setConfig({ testTimeout: 60000 });

const hostCalls: { cmd: string; args: unknown }[] = [];
window.webkit = {
  messageHandlers: {
    hinto: {
      postMessage: async (m: unknown) => {
        hostCalls.push(m as { cmd: string; args: unknown });
        return null;
      },
    },
  },
};

const localizerFor = (lang: string) =>
  new Localizer({ tables: catalog, languages: LANGUAGES, prefs: memoryPrefs(), platformLanguage: () => lang });
let localizer = localizerFor("en");
const L = (el: React.ReactNode) => <LocalizerProvider localizer={localizer}>{el}</LocalizerProvider>;

let roots: Root[] = [];
function mount(el: React.ReactNode) {
  const div = document.createElement("div");
  document.body.append(div);
  const root = createRoot(div);
  roots.push(root);
  act(() => root.render(L(el)));
  return { div, root };
}
afterEach(() => {
  act(() => roots.forEach((r) => r.unmount()));
  roots = [];
  document.body.innerHTML = "";
  hostCalls.length = 0;
});

describe("URL rule", () => {
  it.each([
    ["https://example.com/a?b#c", true],
    ["HTTP://EXAMPLE.COM", true],
    ["mailto:me@example.com", true],
    ["irc://h/c", true], ["ircs://h/c", true], ["xmpp:me@h", true],
    ["relative/path", true], ["/abs:colon", true], ["?q=a:b", true], ["#frag:x", true], ["a/b:c", true],
    ["javascript:alert(1)", false], ["JavaScript:alert(1)", false], ["data:text/html,x", false],
    ["vbscript:x", false], ["file:///etc/passwd", false], ["ftp://h/x", false], ["java script:x", false],
  ])("%s kept=%s", (url, kept) => {
    expect(safeUrl(url)).toBe(kept ? url : "");
  });
});

const CORPUS = [
  "# Title\n\nSome *emphasis* and **strong** text with `inline code` inside.\n\n## Sub\n\n### Third\n\n#### Fourth\n\nPlain.",
  "- one\n- two\n  - nested\n\n1. first\n2. second\n\n- loose\n\n- list\n\nafter\n\n> quoted\n> more\nlazy\n\n---\n\nend",
  "| Item | Where | Cost |\n|:--|:-:|--:|\n| Sword | Forge | 120 |\n| Shield | *Shop* | 80 |\n\nText after.\n\n| a |\n|---|\n| b |",
  "```js\nconst x = 1;\n\n\nconsole.log('a very long line that should scroll sideways instead of wrapping in the chat');\n```\n\n    indented\n\n    code\n\ntext\n~~gone~~ www.example.com https://x.y/z",
  "- [x] done\n- [ ] todo\n\nSetext\n======\n\nOther\n-----\n\n<div>raw <b>html</b></div>\n\n<script>alert(1)</script> inline <i>tag</i>",
  "Para one\ncontinues here\n\n1. a\n\n2. b\n3. c\n\n![alt](https://img.example/x.png) and [link](javascript:alert(1)) and [ok](https://ok.example)\n\n```\nunclosed fence",
  "Here is a footnote[^1] and a [ref][r].\n\n[^1]: The note.\n\n[r]: https://ref.example\n\nTail.",
  // A table for a moment: the delimiter row turns out to be text.
  "Stats:\n\n| A | B |\n|---|---|x\nmore\n\n~~the old~~ **way** and *this*",
];

/** Deterministic pieces of 1–12 characters. */
function pieces(text: string, seed: number): string[] {
  const out: string[] = [];
  let x = seed;
  for (let i = 0; i < text.length; ) {
    x = (x * 1103515245 + 12345) & 0x7fffffff;
    const n = 1 + (x % 12);
    out.push(text.slice(i, i + n));
    i += n;
  }
  return out;
}

describe("incremental rendering", () => {
  it("ends with the same DOM as one render of the whole text, for every chunking tried", () => {
    for (const [n, doc] of CORPUS.entries()) {
      const { div: whole } = mount(<div className="md"><MarkdownBlock text={doc} /></div>);
      const expected = whole.innerHTML;
      for (const seed of [1, 7, 42]) {
        const { div, root } = mount(<Markdown text="" />);
        let acc = "";
        for (const p of pieces(doc, seed)) {
          acc += p;
          act(() => root.render(L(<Markdown text={acc} streaming />)));
        }
        act(() => root.render(L(<Markdown text={acc} />)));
        expect(div.innerHTML, `doc ${n} seed ${seed}`).toBe(expected);
      }
    }
  });

  it("keeps finished blocks' elements while the answer grows", () => {
    const first = "First paragraph.\n\nSecond";
    const { div, root } = mount(<Markdown text={first} />);
    act(() => root.render(L(<Markdown text={first + " grows\n"} />)));
    // The parse of this text shows the first paragraph finished; from the next piece on it is kept.
    act(() => root.render(L(<Markdown text={first + " grows\n more"} />)));
    const p1 = div.querySelector("p");
    for (const more of [" more!", " more!\n\nThird", " more!\n\nThird\n\n- list"]) {
      act(() => root.render(L(<Markdown text={first + " grows\n" + more} />)));
      expect(div.querySelector("p")).toBe(p1);
    }
    expect(div.querySelectorAll("p")).toHaveLength(3);
  });

  it("restarts cleanly when the text is replaced", () => {
    const { div, root } = mount(<Markdown text={"a\n\nb\n\nc"} />);
    act(() => root.render(L(<Markdown text={"Error text"} />)));
    expect(div.innerHTML).toBe('<div class="md"><p>Error text</p></div>');
  });
});

describe("unfinished answers while streaming", () => {
  const shown = (text: string) => {
    const { div } = mount(<Markdown text={text} streaming />);
    return div;
  };

  it.each([
    ["a header row without its delimiter row", "Phases:\n\n| Phase | HP range", "Phases:", "|"],
    ["a whole header row, delimiter not yet there", "Phases:\n\n| Phase | HP range |\n", "Phases:", "|"],
    ["a half delimiter row", "Phases:\n\n| Phase | HP range |\n|---|--", "Phases:", "|"],
    ["a footnote mark before its note", "Stay near the wall[^1] and wait", "Stay near the wall and wait", "[^"],
    ["a footnote mark cut in half", "Stay near the wall[^1", "Stay near the wall", "["],
    ["open strikethrough", "Skip ~~the o", "Skip the o", "~"],
    ["open strong and emphasis", "This is **very *impor", "This is very impor", "*"],
    ["open code span", "Press `Shift+", "Press Shift+", "`"],
    ["a link whose target is arriving", "See [the map](https://exa", "See the map", "]("],
    ["an image whose source is arriving", "Look: ![boss](https://im", "Look:", "!["],
  ])("%s shows no raw syntax", (_what, text, visible, raw) => {
    const div = shown(text);
    expect(div.textContent?.trim()).toBe(visible);
    expect(div.textContent).not.toContain(raw);
  });

  it("shows the rows of a table that has its delimiter row, holding back only the half row", () => {
    const div = shown("| Phase | HP |\n|---|---|\n| 1 | 100 |\n| 2 | 4");
    expect([...div.querySelectorAll("td")].map((c) => c.textContent)).toEqual(["1", "100"]);
    expect(div.textContent).not.toContain("|");
  });

  it("styles the closed parts as the finished answer will", () => {
    const div = shown("Skip ~~the old road~~ and take **the bridge");
    expect(div.querySelector("del")?.textContent).toBe("the old road");
    expect(div.querySelector("strong")?.textContent).toBe("the bridge");
  });

  it.each(["```\nlet a = **x", "- * item", "Cost: 3 * 4 = 12", "**done** and ~~gone~~", "| a |\n|---|\n| b |\n"])(
    "leaves %j as it is",
    (text) => {
      expect(heal(text)).toBe(text);
    },
  );

  it("names the footnotes in the player's language, as small as body text", () => {
    localizer = localizerFor("de");
    try {
      const { div } = mount(<Markdown text={"Wall[^1] here.\n\n[^1]: The note."} />);
      expect(div.querySelector("#footnote-label")?.textContent).toBe("Fußnoten");
      expect(div.querySelector("[data-footnote-backref]")?.getAttribute("aria-label")).toBe("Zurück zur Verweisstelle");
    } finally {
      localizer = localizerFor("en");
    }
  });

  it("a footnote mark whose note has arrived stays a reference", () => {
    const div = shown("Wall[^1] here.\n\n[^1]: The no");
    expect(div.querySelector("sup a")).not.toBeNull();
  });
});

describe("rendering rules", () => {
  it("keeps raw HTML as text", () => {
    const { div } = mount(<Markdown text={"<b>bold?</b> <script>alert(1)</script>\n\n<img src=x onerror=alert(1)>"} />);
    expect(div.querySelector("b, script, img")).toBeNull();
    expect(div.textContent).toContain("<b>bold?</b>");
    expect(div.textContent).toContain("<img src=x onerror=alert(1)>");
  });

  it("opens allowed links through the host and blanked ones nowhere", () => {
    const { div } = mount(
      <Markdown text={"[bad](javascript:alert(1)) [mail](mailto:a@b.c) [web](https://x.example/p)"} />,
    );
    const [bad, mail, web] = [...div.querySelectorAll("a")];
    expect(bad.getAttribute("href")).toBe("");
    for (const a of [bad, mail, web]) {
      const ev = new MouseEvent("click", { bubbles: true, cancelable: true });
      act(() => void a.dispatchEvent(ev));
      expect(ev.defaultPrevented).toBe(true);
    }
    expect(hostCalls).toEqual([
      { cmd: "opener.open_url", args: { url: "mailto:a@b.c" } },
      { cmd: "opener.open_url", args: { url: "https://x.example/p" } },
    ]);
  });

  it("shows web images lazily without referrer, others as their text, failures as text", () => {
    const { div } = mount(
      <Markdown text={"![map](https://img.example/m.png)\n\n![rel](pics/a.png) ![](pics/b.png) ![js](javascript:x)"} />,
    );
    const img = div.querySelector("img")!;
    expect(img.getAttribute("loading")).toBe("lazy");
    expect(img.getAttribute("referrerpolicy")).toBe("no-referrer");
    expect(div.querySelector(".md-img-caption")?.textContent).toBe("map");
    expect(div.querySelectorAll("img")).toHaveLength(1);
    expect(div.querySelectorAll("p")[1].textContent).toBe("[rel]  [js]");

    act(() => void div.querySelector<HTMLButtonElement>(".md-img-open")!.click());
    expect(hostCalls).toEqual([{ cmd: "opener.open_url", args: { url: "https://img.example/m.png" } }]);

    act(() => void img.dispatchEvent(new Event("error")));
    expect(div.querySelector("img")).toBeNull();
    expect(div.querySelector(".md-img-failed")?.textContent).toBe("[image failed to load: map]");

    // An image that is a link's content opens the link's target only.
    hostCalls.length = 0;
    const { div: linked } = mount(<Markdown text={"[![badge](https://img.example/b.png)](https://site.example/)"} />);
    expect(linked.querySelector(".md-img-open")).toBeNull();
    act(() => void linked.querySelector("img")!.click());
    expect(hostCalls).toEqual([{ cmd: "opener.open_url", args: { url: "https://site.example/" } }]);

    const { div: noAlt } = mount(<Markdown text={"![](https://img.example/n.png)"} />);
    act(() => void noAlt.querySelector("img")!.dispatchEvent(new Event("error")));
    expect(noAlt.textContent).toBe("[image failed to load: https://img.example/n.png]");
  });

  it("wraps tables for sideways scrolling and keeps inline code in its sentence", () => {
    const { div } = mount(<Markdown text={"Use `jump` twice.\n\n| a | b |\n|---|---|\n| 1 | 2 |"} />);
    expect(div.querySelector(".md-table > table th")?.textContent).toBe("a");
    const p = div.querySelector("p")!;
    expect(p.childNodes).toHaveLength(3);
    expect(p.querySelector("code")?.textContent).toBe("jump");
  });
});

describe("code blocks", () => {
  const LUA = "Try this:\n\n```lua\nlocal hp = 100 -- full\nprint(\"hp\", hp)\n```\n\nThen reload.";

  it("name their language, colour a known one and copy their text without the last line feed", async () => {
    const written: string[] = [];
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText: async (t: string) => void written.push(t) } });
    const { div } = mount(<Markdown text={LUA} />);
    expect(div.querySelector(".md-code-lang")?.textContent).toBe("lua");
    const code = div.querySelector("pre code")!;
    expect(code.classList.contains("hljs")).toBe(true);
    expect(code.querySelector(".hljs-keyword")?.textContent).toBe("local");
    expect(code.querySelector(".hljs-comment")?.textContent).toBe("-- full");
    expect(code.querySelector(".hljs-string")?.textContent).toBe('"hp"');
    const copy = div.querySelector<HTMLButtonElement>(".md-code-copy")!;
    expect(copy.textContent).toBe("Copy");
    await act(async () => copy.click());
    expect(written).toEqual(['local hp = 100 -- full\nprint("hp", hp)']);
    expect(copy.textContent).toBe("Copied ✓");
  });

  it("leave an unknown or missing language plain, labelled as code", () => {
    for (const [text, label] of [
      ["```brainfck\n+++.\n```", "brainfck"],
      ["```\nplain\n```", "code"],
    ] as const) {
      const { div } = mount(<Markdown text={text} />);
      expect(div.querySelector(".md-code-lang")?.textContent).toBe(label);
      expect(div.querySelector("pre code")?.children).toHaveLength(0);
    }
  });

  it("are coloured while they stream, and end as one render of the whole answer", () => {
    const { div, root } = mount(<Markdown text="" streaming />);
    const cut = LUA.indexOf("print");
    act(() => root.render(L(<Markdown text={LUA.slice(0, cut + 3)} streaming />)));
    expect(div.querySelector(".md-code-lang")?.textContent).toBe("lua");
    expect(div.querySelector("pre code .hljs-keyword")?.textContent).toBe("local");
    expect(div.textContent).not.toContain("```");
    act(() => root.render(L(<Markdown text={LUA} />)));
    const { div: whole } = mount(<div className="md"><MarkdownBlock text={LUA} /></div>);
    expect(div.innerHTML).toBe(whole.innerHTML);
  });
});
