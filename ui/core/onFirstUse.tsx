// Parts of the client that the first screen does not need, fetched as their own script file on the
// first render that shows them. Once fetched they render at once, with no fallback in between.
import { useEffect, useState, type ComponentType, type ReactNode } from "react";
import { logError } from "./log";

export interface PartOnFirstUse<P> {
  (props: P): ReactNode;
  /** Fetches the part now; resolves once it renders without a fallback. */
  preload: () => Promise<void>;
}

const everyPart: (() => Promise<void>)[] = [];

/** Fetches every part made so far (tests that render synchronously, for one). */
export const preloadEveryPart = () => Promise.all(everyPart.map((p) => p())).then(() => undefined);

/**
 * A component that fetches `load` on first use and shows `fallback` until it has arrived. A failed
 * fetch is logged and tried again by the next render that shows the part.
 */
export function onFirstUse<P extends object>(
  name: string,
  load: () => Promise<ComponentType<P>>,
  fallback: (props: P) => ReactNode,
): PartOnFirstUse<P> {
  let loaded: ComponentType<P> | null = null;
  let pending: Promise<void> | null = null;
  const preload = () =>
    (pending ??= load().then(
      (c) => {
        loaded = c;
      },
      (e: unknown) => {
        pending = null;
        throw e;
      },
    ));
  everyPart.push(preload);

  function Part(props: P) {
    const [, arrived] = useState(0);
    const Loaded = loaded;
    useEffect(() => {
      if (Loaded) return;
      let live = true;
      preload().then(
        () => live && arrived((n) => n + 1),
        (e) => logError(`loading ${name} failed:`, e),
      );
      return () => {
        live = false;
      };
    }, [Loaded]);
    return Loaded ? <Loaded {...props} /> : fallback(props);
  }
  Part.displayName = `OnFirstUse(${name})`;
  return Object.assign(Part, { preload });
}

/** The small mark shown while something loads: a view's script, or the client itself at start. */
export function ViewLoading() {
  return (
    <div className="screen loading" aria-busy="true">
      <span className="pulse">…</span>
    </div>
  );
}
