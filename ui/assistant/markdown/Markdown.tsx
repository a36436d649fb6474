// Answer rendering. A streamed answer only ever grows, so it is cut into top-level blocks: finished
// blocks keep their rendered elements and only the last, growing block is parsed again. Re-parsing
// the whole answer per piece is quadratic in its length.
import { Fragment, memo, useRef, type ReactElement, type ReactNode } from "react";
import { heal } from "./heal";
import type { RootContent } from "mdast";
import { parseMarkdown, renderNodes } from "./pipeline";

/** One parse and render of a whole Markdown text. */
export const MarkdownBlock = memo(function MarkdownBlock({ text }: { text: string }) {
  return renderNodes(parseMarkdown(text).children);
});

// Link reference and footnote definitions reach across blocks (a definition further down changes a
// block above it), so texts that may hold one are rendered whole.
const CROSS_BLOCK = /\]:|\[\^/;

interface Block {
  text: string;
  element: ReactElement;
}

interface Split {
  text: string;
  blocks: Block[];
  tailStart: number;
}

const fresh = (): Split => ({ text: "", blocks: [], tailStart: 0 });

/**
 * Moves the blocks of the unfinished part that are now finished into `s.blocks`, and answers the
 * top-level nodes left in the tail. Every node before the last one that begins on a complete line is
 * finished: a later line can no longer change it. A node that begins on the unterminated last line
 * may still turn into something else ("2" becoming "2. item" of the list above), so it never counts
 * as a boundary.
 */
function finishBlocks(s: Split): RootContent[] {
  const tailText = s.text.slice(s.tailStart);
  const nodes = parseMarkdown(tailText).children;
  const starts = nodes.map((n) => {
    const at = n.position?.start.offset ?? 0;
    return tailText.lastIndexOf("\n", at - 1) + 1;
  });
  let last = -1;
  for (let i = 0; i < nodes.length; i++) if (tailText.indexOf("\n", starts[i]) >= 0) last = i;
  if (last <= 0) return nodes;
  // The block list is copied only when it grows, so an unchanged list keeps its identity and its
  // rendered part is skipped as a whole.
  s.blocks = s.blocks.slice();
  for (let i = 0; i < last; i++) {
    const from = s.tailStart + starts[i];
    const to = s.tailStart + starts[i + 1];
    s.blocks.push({ text: s.text.slice(from, to), element: renderNodes([nodes[i]]) });
  }
  s.tailStart += starts[last];
  return nodes.slice(last);
}

function advance(prev: Split, text: string, streaming: boolean): { split: Split; tail: ReactElement | null } {
  const grows = text.startsWith(prev.text);
  const s: Split = grows ? { ...prev, text } : { ...fresh(), text };
  // A block can only finish when a line does: while the answer grows within its last line, the
  // boundaries found so far stand, and only the tail needs a parse for what it shows.
  const sameLine = streaming && grows && prev.text !== "" && text.indexOf("\n", prev.text.length) < 0;
  let rest = sameLine ? null : finishBlocks(s);
  // Block boundaries always come from the text as it stands; healing only changes what the
  // unfinished tail shows, so the finished answer still ends as a one-shot render.
  if (streaming) {
    const tail = text.slice(s.tailStart);
    const healed = heal(tail);
    if (rest === null || healed !== tail) rest = parseMarkdown(healed).children;
  }
  return { split: s, tail: rest?.length ? renderNodes(rest) : null };
}

/** The finished blocks, separated by the line feed a one-shot render puts between blocks. */
const Finished = memo(function Finished({ blocks }: { blocks: Block[] }) {
  const parts: ReactNode[] = [];
  blocks.forEach((b, i) => {
    if (i > 0) parts.push("\n");
    parts.push(<Fragment key={i}>{b.element}</Fragment>);
  });
  return parts;
});

/**
 * Renders Markdown that may grow between renders. The final DOM is the same as one render of the
 * whole text: blocks are separated by the same line feed the one-shot render puts between them.
 * While `streaming`, half-arrived syntax at the end is healed instead of shown raw.
 */
export function Markdown({ text, className, streaming = false }: { text: string; className?: string; streaming?: boolean }) {
  const state = useRef<Split>(fresh());
  let body: ReactNode;
  if (CROSS_BLOCK.test(text)) {
    state.current = fresh();
    body = <MarkdownBlock text={streaming ? heal(text) : text} />;
  } else {
    const { split, tail } = advance(state.current, text, streaming);
    state.current = split;
    body = (
      <>
        <Finished blocks={split.blocks} />
        {tail && split.blocks.length > 0 && "\n"}
        {tail}
      </>
    );
  }
  return <div className={className ? `md ${className}` : "md"}>{body}</div>;
}
