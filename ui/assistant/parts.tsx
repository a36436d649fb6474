// The assistant's parts the first screen does not need, each its own script file fetched on first use.
import { onFirstUse, ViewLoading } from "./foundation";

/** Answers as plain text until the renderer has arrived. */
export const Markdown = onFirstUse(
  "the Markdown renderer",
  () => import("./markdown/Markdown").then((m) => m.Markdown),
  ({ text, className }: { text: string; className?: string; streaming?: boolean }) => (
    <div className={className ? `md md-plain ${className}` : "md md-plain"}>{text}</div>
  ),
);

export const HistoryView = onFirstUse("history", () => import("./history/HistoryView").then((m) => m.HistoryView), ViewLoading);

export const AnnotationOverlay = onFirstUse(
  "annotation",
  () => import("./annotation/AnnotationOverlay").then((m) => m.AnnotationOverlay),
  ViewLoading,
);

/** Message text as plain text until the renderer has arrived. */
export const MessageText = onFirstUse(
  "the message renderer",
  () => import("./markdown/MessageText").then((m) => m.MessageText),
  ({ text }: { text: string; marks?: (text: string) => Array<{ text: string; mention: boolean }> }) => (
    <div className="md md-plain md-message msg-text">{text}</div>
  ),
);
