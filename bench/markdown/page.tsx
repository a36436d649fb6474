// Streams one 8 KB answer in 400 pieces through the whole-text render and through ours, timing
// each piece's parse, render, commit and layout.
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import ReactMarkdown from "react-markdown";
import remarkGfm from "remark-gfm";
import { mdComponents } from "../../ui/assistant/markdown/elements";
import { Markdown } from "../../ui/assistant/markdown/Markdown";
import { safeUrl } from "../../ui/assistant/markdown/urls";
import { catalog, LANGUAGES } from "../../ui/core/i18n/catalog";
import { Localizer } from "../../ui/core/i18n/localizer";
import { LocalizerProvider } from "../../ui/core/i18n/react";
import { memoryPrefs } from "../../ui/core/memoryPrefs";

const localizer = new Localizer({ tables: catalog, languages: LANGUAGES, prefs: memoryPrefs(), platformLanguage: () => "en" });

// The baseline: react-markdown with our plugins and elements, re-rendering the whole text per piece.
const plugins = [remarkGfm];
const urlTransform = (url: string) => safeUrl(url);
const Whole = ({ text }: { text: string }) => (
  <ReactMarkdown remarkPlugins={plugins} components={mdComponents} urlTransform={urlTransform}>
    {text}
  </ReactMarkdown>
);

function answer(): string {
  const parts: string[] = [];
  let i = 0;
  while (parts.join("").length < 8192) {
    i++;
    parts.push(
      `## Step ${i}: reach the **north gate**\n\n` +
        `Head past the old mill and talk to *Mara* — she sells the \`Rusty Key\` for 120 gold. ` +
        `Then follow the river until you see the [broken bridge](https://example.com/map/${i}).\n\n` +
        `- Equip the fire charm\n- Keep two potions\n  - one for the boss\n- Save at the shrine\n\n` +
        (i % 3 === 0
          ? "| Enemy | Weakness | HP |\n|---|---|--:|\n| Wolf | Fire | 120 |\n| Wraith | Light | 300 |\n\n"
          : "") +
        (i % 4 === 0 ? "```\ncombo: L, L, R, hold R\nparry window: 6 frames\n```\n\n" : "") +
        `> Tip: the chest behind the waterfall holds ~~nothing~~ a map.\n\n`,
    );
  }
  return parts.join("").slice(0, 8192);
}

function pieces(text: string, n: number): string[] {
  const size = Math.ceil(text.length / n);
  const out: string[] = [];
  for (let i = 0; i < text.length; i += size) out.push(text.slice(i, i + size));
  return out;
}

type Variant = "naive" | "ours";

function run(variant: Variant, text: string, n: number, layout = true) {
  const host = document.getElementById("root")!;
  host.innerHTML = "";
  const el = document.createElement("div");
  host.append(el);
  const root = createRoot(el);
  const times: number[] = [];
  let acc = "";
  for (const p of pieces(text, n)) {
    acc += p;
    const t0 = performance.now();
    flushSync(() =>
      root.render(
        <LocalizerProvider localizer={localizer}>
          {variant === "naive" ? <div className="md"><Whole text={acc} /></div> : <Markdown text={acc} streaming={acc.length < text.length} />}
        </LocalizerProvider>,
      ),
    );
    if (layout) void el.offsetHeight; // include style and layout of the new DOM
    times.push(performance.now() - t0);
  }
  const html = el.innerHTML;
  root.unmount();
  return { times, html };
}

function stats(times: number[]) {
  const sorted = [...times].sort((a, b) => a - b);
  return {
    total: times.reduce((a, b) => a + b, 0),
    p95: sorted[Math.min(sorted.length - 1, Math.ceil(sorted.length * 0.95) - 1)],
    max: sorted[sorted.length - 1],
  };
}

(window as unknown as { runBench: unknown }).runBench = (rounds: number, layout: boolean) => {
  const text = answer();
  const n = 400;
  run("naive", text, n, layout); // warm-up of both code paths
  run("ours", text, n, layout);
  const result: Record<Variant, { total: number; p95: number; max: number }[]> = { naive: [], ours: [] };
  let same = true;
  for (let r = 0; r < rounds; r++) {
    const a = run("naive", text, n, layout);
    const b = run("ours", text, n, layout);
    same &&= a.html === b.html;
    result.naive.push(stats(a.times));
    result.ours.push(stats(b.times));
  }
  return { chars: text.length, pieces: n, same, result };
};

(window as unknown as { runOnly: unknown }).runOnly = (variant: Variant, layout = false) =>
  stats(run(variant, answer(), 400, layout).times);
