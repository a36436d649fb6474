// Code in answers: the fence's language named above the block and its text coloured by a fixed set
// of highlight.js grammars (the languages players meet in games, mods and configs). A block in an
// unknown language, or none, keeps its plain text.
import type { Element, ElementContent, Root } from "hast";
import { createLowlight } from "lowlight";
import bash from "highlight.js/lib/languages/bash";
import c from "highlight.js/lib/languages/c";
import cpp from "highlight.js/lib/languages/cpp";
import csharp from "highlight.js/lib/languages/csharp";
import css from "highlight.js/lib/languages/css";
import diff from "highlight.js/lib/languages/diff";
import go from "highlight.js/lib/languages/go";
import ini from "highlight.js/lib/languages/ini";
import java from "highlight.js/lib/languages/java";
import javascript from "highlight.js/lib/languages/javascript";
import json from "highlight.js/lib/languages/json";
import lua from "highlight.js/lib/languages/lua";
import powershell from "highlight.js/lib/languages/powershell";
import python from "highlight.js/lib/languages/python";
import rust from "highlight.js/lib/languages/rust";
import sql from "highlight.js/lib/languages/sql";
import typescript from "highlight.js/lib/languages/typescript";
import xml from "highlight.js/lib/languages/xml";
import yaml from "highlight.js/lib/languages/yaml";

const lowlight = createLowlight({
  bash,
  c,
  cpp,
  csharp,
  css,
  diff,
  go,
  ini,
  java,
  javascript,
  json,
  lua,
  powershell,
  python,
  rust,
  sql,
  typescript,
  xml,
  yaml,
});

// Beyond the grammars' own aliases.
lowlight.registerAlias({ bash: ["sh", "zsh", "shell", "console"], ini: ["cfg", "conf"], xml: ["html", "svg"] });

// A grammar gives up on text this long; it shows plain.
const MAX_HIGHLIGHT_CHARS = 60_000;

/** The language a fenced block names ("language-lua" on its code element), or null. */
export function codeLanguage(code: Element): string | null {
  const classes: unknown = code.properties?.className;
  const list = Array.isArray(classes) ? classes : typeof classes === "string" ? classes.split(" ") : [];
  for (const c of list) if (typeof c === "string" && c.startsWith("language-")) return c.slice("language-".length) || null;
  return null;
}

function textOf(node: ElementContent): string {
  if (node.type === "text") return node.value;
  if (node.type === "element") return node.children.map(textOf).join("");
  return "";
}

function highlightCode(code: Element): void {
  const lang = codeLanguage(code);
  if (!lang || !lowlight.registered(lang)) return;
  const text = code.children.map(textOf).join("");
  if (text.length > MAX_HIGHLIGHT_CHARS) return;
  try {
    code.children = lowlight.highlight(lang, text).children as ElementContent[];
    const classes = Array.isArray(code.properties.className) ? code.properties.className : [];
    code.properties.className = [...classes, "hljs"];
  } catch {
    // A grammar that fails leaves the text as it was.
  }
}

/** Colours every fenced block of a rendered tree whose language is known. */
export function highlightTree(parent: Root | Element): void {
  for (const node of parent.children) {
    if (node.type !== "element") continue;
    if (node.tagName === "pre") {
      const code = node.children.find((n): n is Element => n.type === "element" && n.tagName === "code");
      if (code) highlightCode(code);
    } else {
      highlightTree(node);
    }
  }
}
