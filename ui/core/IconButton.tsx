// A button that shows only a glyph: its label is both the accessible name and the tooltip.
import { forwardRef, type ButtonHTMLAttributes, type ReactNode } from "react";

export interface IconButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, "aria-label" | "type"> {
  /** What the button does, in the player's language; the tooltip too unless a title is given. */
  label: string;
  /** The glyph; hidden from assistive technology, which reads the label. */
  icon: ReactNode;
  small?: boolean;
  /** Styled by its own class alone, not the shared icon-button look. */
  bare?: boolean;
}

export const IconButton = forwardRef<HTMLButtonElement, IconButtonProps>(function IconButton(
  { label, icon, small = false, bare = false, className, title, children, ...rest },
  ref,
) {
  const classes = [bare ? "" : "btn-icon", small ? "small" : "", className ?? ""].filter(Boolean).join(" ");
  return (
    <button ref={ref} type="button" className={classes || undefined} title={title ?? label} aria-label={label} {...rest}>
      <span aria-hidden="true">{icon}</span>
      {children}
    </button>
  );
});
