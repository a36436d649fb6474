// A message from another player: the answers' Markdown, URL rule and link opener, with mentions
// marked. Pictures become links, so that a message loads nothing on its own.
import { memo, type MouseEvent } from "react";
import type { Element, ElementContent, Root } from "hast";
import { parseMarkdown, renderNodes } from "./pipeline";
import { mdComponents, openExternal } from "./elements";
import { isWebUrl } from "./urls";

export interface MarkedPiece {
  text: string;
  mention: boolean;
}

const UNMARKED = new Set(["a", "code", "pre"]);

function mark(parent: Root | Element, split: (text: string) => MarkedPiece[]): void {
  const out: ElementContent[] = [];
  for (const node of parent.children as ElementContent[]) {
    if (node.type === "text") {
      for (const p of split(node.value)) {
        out.push(
          p.mention
            ? { type: "element", tagName: "span", properties: { className: ["mention"] }, children: [{ type: "text", value: p.text }] }
            : { type: "text", value: p.text },
        );
      }
      continue;
    }
    if (node.type === "element" && !UNMARKED.has(node.tagName)) mark(node, split);
    out.push(node);
  }
  parent.children = out as never;
}

function PictureLink({ src, alt }: { src?: unknown; alt?: string }) {
  const url = typeof src === "string" ? src : "";
  const text = `[${alt || url}]`;
  if (!isWebUrl(url)) return <>{text}</>;
  const open = (e: MouseEvent) => {
    e.preventDefault();
    openExternal(url);
  };
  return (
    <a href={url} onClick={open} onAuxClick={(e) => e.preventDefault()}>
      {text}
    </a>
  );
}

const components = { ...mdComponents, img: PictureLink as never };

export const MessageText = memo(function MessageText({
  text,
  marks,
}: {
  text: string;
  marks?: (text: string) => MarkedPiece[];
}) {
  const element = renderNodes(parseMarkdown(text).children, marks ? (tree) => mark(tree, marks) : undefined, components);
  return <div className="md md-message msg-text">{element}</div>;
});
