// Which view shows under the header. The peer or group a conversation view is about belongs to
// the social state (`useSocial`), which opens and closes those views through setView.
import { useCallback, useMemo, useState } from "react";
import type { ViewName } from "../types";

export type ToggledView = "history" | "friends" | "settings";

export interface Views {
  view: ViewName;
  setView: (view: ViewName) => void;
  /** A header button: opens its view, or goes back to the chat when it is already open. */
  toggleView: (view: ToggledView) => void;
  /** Back to the chat (sign-in, sign-out). */
  reset: () => void;
}

export function useViews(): Views {
  const [view, setView] = useState<ViewName>("chat");
  const toggleView = useCallback((v: ToggledView) => setView((cur) => (cur === v ? "chat" : v)), []);
  const reset = useCallback(() => setView("chat"), []);
  return useMemo(() => ({ view, setView, toggleView, reset }), [view, toggleView, reset]);
}
