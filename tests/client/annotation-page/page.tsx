// The mark-up overlay alone over a fake host, for the browser tests. The page opens it with a
// generated screenshot when the test calls window.__open(width, height) and records the outcome.
import { useState } from "react";
import { createRoot } from "react-dom/client";
import { AnnotationOverlay } from "../../../ui/assistant";
import { catalog, LANGUAGES } from "../../../ui/core/i18n/catalog";
import { Localizer } from "../../../ui/core/i18n/localizer";
import { LocalizerProvider } from "../../../ui/core/i18n/react";
import "../../../ui/styles/tokens.css";
import "../../../ui/styles/app.css";

declare global {
  interface Window {
    __calls: { cmd: string; args: Record<string, unknown> }[];
    __outcome: { used?: string; cancelled?: boolean } | null;
    __open: (width: number, height: number) => Promise<void>;
  }
}

window.__calls = [];
window.__outcome = null;
window.__HINTO_CONFIG__ = { serviceUrl: "http://127.0.0.1:9", version: "0.0.0" };
window.webkit = {
  messageHandlers: {
    hinto: {
      postMessage: async (m: unknown) => {
        const { cmd, args } = m as { cmd: string; args: Record<string, unknown> };
        window.__calls.push({ cmd, args });
        if (cmd === "window.outer_size") return { width: 400, height: 500 };
        return null;
      },
    },
  },
};

/** A mid-grey screenshot with a dark frame, as a JPEG data URL. */
function screenshot(width: number, height: number) {
  const c = document.createElement("canvas");
  c.width = width;
  c.height = height;
  const ctx = c.getContext("2d")!;
  ctx.fillStyle = "#202020";
  ctx.fillRect(0, 0, width, height);
  ctx.fillStyle = "#808080";
  ctx.fillRect(20, 20, width - 40, height - 40);
  return c.toDataURL("image/jpeg", 0.92);
}

let show: (image: string | null) => void = () => {};
function Page() {
  const [image, setImage] = useState<string | null>(null);
  show = setImage;
  return (
    <div style={{ position: "relative", width: "100vw", height: "100vh" }}>
      {image && (
        <AnnotationOverlay
          image={image}
          onUse={(used) => {
            window.__outcome = { used };
            setImage(null);
          }}
          onCancel={() => {
            window.__outcome = { cancelled: true };
            setImage(null);
          }}
        />
      )}
    </div>
  );
}

window.__open = async (width, height) => {
  window.__outcome = null;
  show(screenshot(width, height));
};

const localizer = new Localizer({ tables: catalog, languages: LANGUAGES });
createRoot(document.getElementById("root")!).render(
  <LocalizerProvider localizer={localizer}>
    <Page />
  </LocalizerProvider>,
);
