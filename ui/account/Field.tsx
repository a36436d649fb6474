// A labelled text field of the account forms; the label is also the placeholder unless one is given.
import type { InputHTMLAttributes } from "react";

export interface FieldProps extends Omit<InputHTMLAttributes<HTMLInputElement>, "aria-label" | "className"> {
  label: string;
}

export function Field({ label, placeholder, type = "password", ...rest }: FieldProps) {
  return <input className="field" type={type} aria-label={label} placeholder={placeholder ?? label} required {...rest} />;
}
