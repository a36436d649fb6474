// The same parse and element pipeline react-markdown runs (GFM, raw HTML kept as text, our URL rule
// and element components), with one processor made once, so that single top-level blocks of a
// growing answer can be parsed and turned into elements on their own.
import type { ReactElement } from "react";
import type { Element, Root as HastRoot, RootContent as HastContent } from "hast";
import type { Root as MdastRoot, RootContent } from "mdast";
import { toJsxRuntime } from "hast-util-to-jsx-runtime";
import { urlAttributes } from "html-url-attributes";
import { Fragment, jsx, jsxs } from "react/jsx-runtime";
import remarkGfm from "remark-gfm";
import remarkParse from "remark-parse";
import remarkRehype from "remark-rehype";
import { unified } from "unified";
import { mdComponents } from "./elements";
import { highlightTree } from "./highlight";
import { safeUrl } from "./urls";

const processor = unified().use(remarkParse).use(remarkGfm).use(remarkRehype, { allowDangerousHtml: true }).freeze();

export const parseMarkdown = (text: string): MdastRoot => processor.parse(text);

/** Raw HTML becomes text; every URL attribute passes the URL rule. */
function clean(parent: HastRoot | Element): void {
  const children = parent.children as HastContent[];
  for (let i = 0; i < children.length; i++) {
    const node = children[i];
    if (node.type === "raw") {
      children[i] = { type: "text", value: node.value };
    } else if (node.type === "element") {
      for (const key in node.properties) {
        const test = urlAttributes[key];
        if (Object.hasOwn(urlAttributes, key) && (test === null || test.includes(node.tagName)))
          node.properties[key] = safeUrl(String(node.properties[key] || ""));
      }
      clean(node);
    }
  }
}

/** Elements for top-level nodes of one parse; `adjust` may change the cleaned element tree first. */
export function renderNodes(
  nodes: RootContent[],
  adjust?: (tree: HastRoot) => void,
  components: Partial<typeof mdComponents> = mdComponents,
): ReactElement {
  const hast = processor.runSync({ type: "root", children: nodes }) as HastRoot;
  clean(hast);
  highlightTree(hast);
  adjust?.(hast);
  return toJsxRuntime(hast, {
    Fragment,
    components: components as never,
    ignoreInvalidStyle: true,
    jsx,
    jsxs,
    passKeys: true,
    passNode: true,
  }) as ReactElement;
}
