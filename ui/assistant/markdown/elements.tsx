// How answer elements look and behave: links and images leave the window only through the host's
// URL opener, wide tables scroll, images load lazily without a referrer.
import { createContext, useContext, useEffect, useRef, useState, type MouseEvent, type ReactNode } from "react";
import type { Element } from "hast";
import type { Components } from "react-markdown";
import { openUrl } from "../../host";
import { logError, useI18n } from "../foundation";
import { isWebUrl } from "./urls";
import { codeLanguage } from "./highlight";

const COPIED_MS = 1500;

/** A fenced block with its language named above it and a button that copies its text. */
function CodeBlock({ node, children, ...rest }: { node?: Element; children?: ReactNode }) {
  const { t } = useI18n();
  const pre = useRef<HTMLPreElement>(null);
  const [copied, setCopied] = useState(false);
  const code = node?.children.find((n): n is Element => n.type === "element" && n.tagName === "code");
  const lang = code ? codeLanguage(code) : null;
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);
  const copy = () => {
    const text = pre.current?.textContent ?? "";
    navigator.clipboard
      ?.writeText(text.endsWith("\n") ? text.slice(0, -1) : text)
      .then(() => setCopied(true))
      .catch((e) => logError("copy failed:", e));
  };
  return (
    <div className="md-code">
      <div className="md-code-head">
        <span className="md-code-lang">{lang ?? t("chat.code")}</span>
        <button type="button" className="md-code-copy" onClick={copy} aria-label={copied ? t("chat.copied") : t("chat.copy_code")}>
          {copied ? t("chat.copied") : t("chat.copy")}
        </button>
      </div>
      <pre {...rest} ref={pre} tabIndex={0}>
        {children}
      </pre>
    </div>
  );
}

export function openExternal(url: string): void {
  if (!url) return;
  openUrl(url).catch((e) => logError("open url failed:", e));
}

function onLinkClick(e: MouseEvent<HTMLAnchorElement>) {
  e.preventDefault();
  const href = e.currentTarget.getAttribute("href") ?? "";
  if (!href) return;
  if (href.startsWith("#")) {
    // In-answer anchors (footnotes) scroll within the answer instead of leaving the window.
    const id = decodeURIComponent(href.slice(1));
    const root = e.currentTarget.closest(".md");
    root?.querySelector(`[id="${CSS.escape(id)}"]`)?.scrollIntoView({ block: "nearest" });
    return;
  }
  openExternal(href);
}

const stopAux = (e: MouseEvent) => e.preventDefault();

// An image inside a link is activated through the link alone.
const InLink = createContext(false);

function WebImage({ src, alt }: { src: string; alt: string }) {
  const [failed, setFailed] = useState(false);
  const inLink = useContext(InLink);
  if (failed) return <span className="md-img-failed">{`[image failed to load: ${alt || src}]`}</span>;
  const img = <img src={src} alt={alt} loading="lazy" referrerPolicy="no-referrer" onError={() => setFailed(true)} />;
  return (
    <span className="md-img">
      {inLink ? (
        img
      ) : (
        <button type="button" className="md-img-open" onClick={() => openExternal(src)}>
          {img}
        </button>
      )}
      {alt ? <span className="md-img-caption">{alt}</span> : null}
    </span>
  );
}

// The parser writes the footnote heading and back-links in English; they are shown in the player's language.
function Heading2({ node: _n, id, children, ...rest }: { node?: unknown; id?: string; children?: ReactNode }) {
  const { t } = useI18n();
  return (
    <h2 {...rest} id={id}>
      {id === "footnote-label" ? t("chat.footnotes") : children}
    </h2>
  );
}

function Link({ node: _n, href, children, ...rest }: { node?: unknown; href?: string; children?: ReactNode; [k: string]: unknown }) {
  const { t } = useI18n();
  const back = "data-footnote-backref" in rest;
  return (
    <a
      {...rest}
      {...(back ? { "aria-label": t("chat.footnote_back") } : {})}
      href={href ?? ""}
      onClick={onLinkClick}
      onAuxClick={stopAux}
    >
      <InLink.Provider value={true}>{children}</InLink.Provider>
    </a>
  );
}

export const mdComponents: Components = {
  a: Link as never,
  pre: CodeBlock as never,
  h2: Heading2 as never,
  img: ({ src, alt }) => {
    const url = typeof src === "string" ? src : "";
    const text = alt ?? "";
    if (isWebUrl(url)) return <WebImage src={url} alt={text} />;
    return text ? <>{`[${text}]`}</> : null;
  },
  table: ({ node: _n, children, ...rest }): ReactNode => (
    <div className="md-table">
      <table {...rest}>{children}</table>
    </div>
  ),
};
