// How answer elements look and behave: links and images leave the window only through the host's
// URL opener, wide tables scroll, images load lazily without a referrer.
import { createContext, useContext, useState, type MouseEvent, type ReactNode } from "react";
import type { Components } from "react-markdown";
import { openUrl } from "../../host";
import { logError } from "../foundation";
import { isWebUrl } from "./urls";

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

export const mdComponents: Components = {
  a: ({ node: _n, href, children, ...rest }) => (
    <a {...rest} href={href ?? ""} onClick={onLinkClick} onAuxClick={stopAux}>
      <InLink.Provider value={true}>{children}</InLink.Provider>
    </a>
  ),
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
