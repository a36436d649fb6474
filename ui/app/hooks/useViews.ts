// Which view shows under the header, and the peer or group an open conversation view is about.
import { useCallback, useMemo, useState } from "react";
import type { ViewName } from "../types";

export type ToggledView = "history" | "friends" | "settings";

export interface Views {
  view: ViewName;
  dmPeer: unknown;
  openGroup: unknown;
  setView: (view: ViewName) => void;
  /** A header button: opens its view, or goes back to the chat when it is already open. */
  toggleView: (view: ToggledView) => void;
  openDm: (peer: unknown) => void;
  openGroupView: (group: unknown) => void;
  closeDm: () => void;
  closeGroup: () => void;
  /** Back to the chat with no conversation view open (sign-in, sign-out). */
  reset: () => void;
}

export function useViews(): Views {
  const [view, setView] = useState<ViewName>("chat");
  const [dmPeer, setDmPeer] = useState<unknown>(null);
  const [openGroup, setOpenGroup] = useState<unknown>(null);

  const toggleView = useCallback((v: ToggledView) => setView((cur) => (cur === v ? "chat" : v)), []);
  const openDm = useCallback((peer: unknown) => {
    setDmPeer(peer);
    setView("dm");
  }, []);
  const openGroupView = useCallback((group: unknown) => {
    setOpenGroup(group);
    setView("group");
  }, []);
  const closeDm = useCallback(() => {
    setDmPeer(null);
    setView("friends");
  }, []);
  const closeGroup = useCallback(() => {
    setOpenGroup(null);
    setView("friends");
  }, []);
  const reset = useCallback(() => {
    setDmPeer(null);
    setOpenGroup(null);
    setView("chat");
  }, []);

  return useMemo(
    () => ({ view, dmPeer, openGroup, setView, toggleView, openDm, openGroupView, closeDm, closeGroup, reset }),
    [view, dmPeer, openGroup, toggleView, openDm, openGroupView, closeDm, closeGroup, reset],
  );
}
