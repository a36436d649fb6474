// Answer rendering. A streamed answer only ever grows, so it is cut into top-level blocks: finished
// blocks keep their rendered elements and only the last, growing block is parsed again. Re-parsing
// the whole answer per piece is quadratic in its length.
import { memo, useMemo, useRef, type ReactNode } from "react";
import ReactMarkdown from "react-markdown";
import remarkGfm from "remark-gfm";
import { mdComponents } from "./elements";
import { safeUrl } from "./urls";

const urlTransform = (url: string) => safeUrl(url);
const plugins = [remarkGfm];

/** One parse and render of a whole Markdown text. */
export const MarkdownBlock = memo(function MarkdownBlock({ text }: { text: string }) {
  return (
    <ReactMarkdown remarkPlugins={plugins} components={mdComponents} urlTransform={urlTransform}>
      {text}
    </ReactMarkdown>
  );
});

// Link reference and footnote definitions reach across blocks (a definition further down changes a
// block above it), so texts that may hold one are rendered whole.
const CROSS_BLOCK = /\]:|\[\^/;

interface Split {
  text: string;
  blocks: string[];
  tailStart: number;
  /** Absolute line-start offsets of the top-level nodes found by the last parse of the tail. */
  cuts: number[];
}

function lineStart(text: string, offset: number): number {
  return text.lastIndexOf("\n", offset - 1) + 1;
}

/** Moves the blocks that the previous parse of the tail proved finished into the stable list. */
function advance(s: Split, text: string): Split {
  if (!text.startsWith(s.text)) return { text, blocks: [], tailStart: 0, cuts: [] };
  if (s.cuts.length < 2) return { ...s, text };
  const blocks = s.blocks.slice();
  for (let i = 0; i + 1 < s.cuts.length; i++) blocks.push(text.slice(s.cuts[i], s.cuts[i + 1]));
  const tailStart = s.cuts[s.cuts.length - 1];
  return { text, blocks, tailStart, cuts: [tailStart] };
}

/**
 * Renders Markdown that may grow between renders. The final DOM is the same as one render of the
 * whole text: blocks are separated by the same line feed the one-shot render puts between them.
 */
export function Markdown({ text, className }: { text: string; className?: string }) {
  const state = useRef<Split>({ text: "", blocks: [], tailStart: 0, cuts: [] });
  const split = advance(state.current, text);
  state.current = split;

  const tail = text.slice(split.tailStart);
  // Records where the top-level nodes of the tail begin; the next render promotes all but the last.
  const capture = useMemo(
    () => () => (tree: { children: { position?: { start: { offset?: number } } }[] }) => {
      const cur = state.current;
      const base = cur.tailStart;
      const t = cur.text.slice(base);
      // A node that begins on the unterminated last line may still turn into something else
      // ("2" becoming "2. item" of the list above), so only complete lines count as cuts.
      cur.cuts = tree.children
        .map((n) => lineStart(t, n.position?.start.offset ?? 0))
        .filter((at, i, all) => t.indexOf("\n", at) >= 0 && (i === 0 || at !== all[i - 1]))
        .map((at) => base + at);
    },
    [],
  );
  const tailPlugins = useMemo(() => [remarkGfm, capture], [capture]);

  let body: ReactNode;
  if (CROSS_BLOCK.test(text)) {
    state.current = { text, blocks: [], tailStart: 0, cuts: [] };
    body = <MarkdownBlock text={text} />;
  } else {
    const parts: ReactNode[] = [];
    split.blocks.forEach((b, i) => {
      if (i > 0) parts.push("\n");
      parts.push(<MarkdownBlock key={i} text={b} />);
    });
    if (tail.trim()) {
      if (parts.length) parts.push("\n");
      parts.push(
        <ReactMarkdown key="tail" remarkPlugins={tailPlugins} components={mdComponents} urlTransform={urlTransform}>
          {tail}
        </ReactMarkdown>,
      );
    }
    body = parts;
  }
  return <div className={className ? `md ${className}` : "md"}>{body}</div>;
}
