// The settings' building blocks: label–value rows, switches, descriptions, separators, sections.
import { useId, type ReactNode } from "react";

export function Row({ label, labelFor, children }: { label: string; labelFor?: string; children: ReactNode }) {
  return (
    <div className="settings-row">
      {labelFor ? (
        <label className="settings-label" htmlFor={labelFor}>
          {label}
        </label>
      ) : (
        <span className="settings-label">{label}</span>
      )}
      <span className="settings-value">{children}</span>
    </div>
  );
}

export function Desc({ children, id }: { children: ReactNode; id?: string }) {
  return (
    <p className="settings-desc" id={id}>
      {children}
    </p>
  );
}

export interface SwitchRowProps {
  label: string;
  checked: boolean;
  onChange: (next: boolean) => void;
  disabled?: boolean;
  /** A change is being saved: the switch shows it and takes no press. */
  busy?: boolean;
  description?: string;
}

/** A row whose control is an on/off switch; the description, when given, sits under the row. */
export function SwitchRow({ label, checked, onChange, disabled = false, busy = false, description }: SwitchRowProps) {
  const id = useId();
  return (
    <div className="settings-item">
      <div className="settings-row">
        <span className="settings-label" id={`${id}-l`}>
          {label}
        </span>
        <button
          type="button"
          role="switch"
          className="switch"
          aria-checked={checked}
          aria-labelledby={`${id}-l`}
          aria-describedby={description ? `${id}-d` : undefined}
          disabled={disabled}
          aria-busy={busy || undefined}
          onClick={() => {
            if (!busy) onChange(!checked);
          }}
        >
          <span className="switch-knob" />
        </button>
      </div>
      {description && <Desc id={`${id}-d`}>{description}</Desc>}
    </div>
  );
}

export const Separator = () => <hr className="settings-sep" />;

export function Section({ title, children }: { title: string; children: ReactNode }) {
  const id = useId();
  return (
    <section className="settings-section" aria-labelledby={id}>
      <h3 className="settings-section-title" id={id}>
        {title}
      </h3>
      {children}
    </section>
  );
}
