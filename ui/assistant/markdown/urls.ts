// Which link targets and image sources may be used at all. Anything else becomes empty.
const SAFE_SCHEMES = new Set(["http", "https", "irc", "ircs", "mailto", "xmpp"]);

export function safeUrl(url: string): string {
  const colon = url.indexOf(":");
  if (colon < 0) return url;
  for (const c of ["/", "?", "#"]) {
    const at = url.indexOf(c);
    if (at >= 0 && at < colon) return url;
  }
  return SAFE_SCHEMES.has(url.slice(0, colon).toLowerCase()) ? url : "";
}

export const isWebUrl = (url: string) => /^https?:\/\//i.test(url);
