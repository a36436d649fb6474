// One keyboard model for the whole window: Escape steps back (a dialog or overlay closes itself,
// a view goes back to the chat, the chat hides the window); an opened view takes the focus; focus
// that was left on a removed or hidden element goes back into the view.
import { useEffect, useRef } from "react";
import type { ViewName } from "../types";

const FOCUSABLE = 'input:not([disabled]), textarea:not([disabled]), select:not([disabled]), button:not([disabled]), [tabindex="0"]';

const shown = (el: Element) =>
  el.isConnected && (typeof el.checkVisibility === "function" ? el.checkVisibility({ visibilityProperty: true }) : true);

/** Where focus goes in a view: the element it marks, else its first control, else the view itself. */
function focusView(view: ViewName) {
  const section = document.querySelector<HTMLElement>(`main [data-view="${view}"]`);
  if (!section) return;
  const target =
    section.querySelector<HTMLElement>("[data-autofocus]") ??
    [...section.querySelectorAll<HTMLElement>(FOCUSABLE)].find((el) => shown(el) && !el.closest("[inert]")) ??
    section;
  if (target === section && !section.hasAttribute("tabindex")) section.tabIndex = -1;
  target.focus({ preventScroll: true });
}

export function useKeyboardModel(opts: { active: boolean; view: ViewName; setView: (v: ViewName) => void; hide: () => void }) {
  const latest = useRef(opts);
  latest.current = opts;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const { active, view, setView, hide } = latest.current;
      if (e.key !== "Escape" || e.defaultPrevented || !active) return;
      // A dialog or overlay on screen answers Escape itself.
      if (document.querySelector('[aria-modal="true"]')) return;
      e.preventDefault();
      if (view !== "chat") setView("chat");
      else hide();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const { active, view } = opts;
  useEffect(() => {
    if (!active) return;
    const place = () => {
      const section = document.querySelector(`main [data-view="${view}"]`);
      // A field the view focused on its own (autofocus) keeps the focus.
      if (section && !section.contains(document.activeElement)) focusView(view);
      return section !== null;
    };
    if (place()) return;
    // A view fetched on first use arrives after the render that opened it.
    const observer = new MutationObserver(() => place() && observer.disconnect());
    observer.observe(document.querySelector("main") ?? document.body, { childList: true, subtree: true });
    return () => observer.disconnect();
  }, [active, view]);

  // Focus on an element that went away or was hidden comes back into the view.
  useEffect(() => {
    if (!active) return;
    let last: Element | null = null;
    const onFocus = (e: FocusEvent) => void (last = e.target instanceof Element ? e.target : null);
    const check = () => {
      const current = document.activeElement;
      if (!last || shown(last)) return;
      if (current && current !== document.body && current !== last && shown(current)) return;
      last = null;
      focusView(latest.current.view);
    };
    document.addEventListener("focusin", onFocus);
    const observer = new MutationObserver(check);
    const root = document.querySelector(".app") ?? document.body;
    observer.observe(root, { childList: true, subtree: true, attributes: true, attributeFilter: ["class", "hidden", "inert", "style"] });
    return () => {
      document.removeEventListener("focusin", onFocus);
      observer.disconnect();
    };
  }, [active]);
}
