// The settings control for the microphone: a choice of input devices, or, while the web view has no
// microphone permission yet (devices listed without names), a button that asks for it.
import { useCallback, useEffect, useId, useState } from "react";
import { logError, useI18n, useMounted } from "../foundation";

export interface MicDevices {
  list(): Promise<{ deviceId: string; label: string }[]>;
  /** Opens an audio input stream and closes it at once: the permission prompt. */
  requestAccess(): Promise<void>;
}

export const browserMicDevices: MicDevices = {
  async list() {
    const all = await navigator.mediaDevices.enumerateDevices();
    return all.filter((d) => d.kind === "audioinput").map((d) => ({ deviceId: d.deviceId, label: d.label }));
  },
  async requestAccess() {
    const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
    for (const track of stream.getTracks()) track.stop();
  },
};

export function MicrophonePicker({
  value,
  onChange,
  devices = browserMicDevices,
}: {
  value: string;
  onChange: (deviceId: string) => void;
  devices?: MicDevices;
}) {
  const { t } = useI18n();
  const id = useId();
  const mounted = useMounted();
  const [list, setList] = useState<{ deviceId: string; label: string }[] | null>(null);
  const [busy, setBusy] = useState(false);

  const refresh = useCallback(async () => {
    try {
      const found = await devices.list();
      if (mounted.current) setList(found);
    } catch (e) {
      logError("list microphones failed:", e);
      if (mounted.current) setList([]);
    }
  }, [devices, mounted]);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  const grant = async () => {
    if (busy) return;
    setBusy(true);
    try {
      await devices.requestAccess();
    } catch (e) {
      logError("mic permission denied:", e);
    } finally {
      if (mounted.current) setBusy(false);
    }
    await refresh();
  };

  const needsPermission = list !== null && list.length > 0 && list.every((d) => !d.label);
  return (
    <div className="settings-row">
      <label className="settings-label" htmlFor={`${id}-mic`}>
        {t("settings.mic")}
      </label>
      {needsPermission ? (
        <button type="button" className="btn-ghost" onClick={() => void grant()} disabled={busy}>
          {busy ? "…" : t("settings.mic_grant")}
        </button>
      ) : (
        <select
          id={`${id}-mic`}
          className="field field-inline mic-select"
          value={value}
          onChange={(e) => onChange(e.target.value)}
        >
          <option value="">{t("settings.mic_default")}</option>
          {(list ?? [])
            .filter((d) => d.deviceId !== "")
            .map((d) => (
              <option key={d.deviceId} value={d.deviceId}>
                {d.label || `Mic ${d.deviceId.slice(0, 6)}`}
              </option>
            ))}
          {value && list && !list.some((d) => d.deviceId === value) ? <option value={value}>{`Mic ${value.slice(0, 6)}`}</option> : null}
        </select>
      )}
    </div>
  );
}
