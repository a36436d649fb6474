import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { memoryPrefs } from "../../core/test-dom";
import { click, fakeHost, mount, type, unmountAll, until } from "../test-support";
import { TtsNoVoiceRow, TtsRows } from "./SpeechSettings";

afterEach(() => {
  unmountAll();
  delete (globalThis as { speechSynthesis?: unknown }).speechSynthesis;
});

let voiceReads = 0;
const synthWith = (langs: string[]) =>
  ((globalThis as { speechSynthesis?: unknown }).speechSynthesis = Object.assign(new EventTarget(), {
    getVoices: () => (voiceReads++, langs.map((lang) => ({ lang }))),
    cancel: () => undefined,
  }));

describe("spoken-answer settings rows", () => {
  it("the switch and the slider report their changes; the slider shows percent in steps of 5", () => {
    const seen: unknown[] = [];
    const { div } = mount(
      <TtsRows ttsEnabled={false} ttsVolume={0.7} onTtsChange={(v) => seen.push(v)} onTtsVolumeChange={(v) => seen.push(v)} />,
    );
    const slider = div.querySelector<HTMLInputElement>('input[type="range"]')!;
    expect([slider.min, slider.max, slider.step, slider.value]).toEqual(["0", "100", "5", "70"]);
    expect(div.textContent).toContain("70%");
    type(slider, "35");
    click(div.querySelector('[role="switch"]'));
    expect(seen).toEqual([0.35, true]);
  });

  it("with spoken answers on and no voice for the language, offers the system's speech settings", async () => {
    const host = fakeHost({ open_speech_settings: () => null });
    synthWith(["de-DE"]);
    const prefs = memoryPrefs({ hinto_lang: "fr" });
    const { div, rerender } = mount(<TtsNoVoiceRow ttsEnabled={false} />, prefs);
    await until(() => expect(div.textContent).toBe(""), "nothing while off");
    rerender(<TtsNoVoiceRow ttsEnabled={true} />);
    await until(() => expect(div.textContent).toContain("Aucune voix installée"), "no-voice line in French");
    click(div.querySelector("button"));
    await until(() => expect(host.calls.map((c) => c.cmd)).toContain("open_speech_settings"));
  });

  it("a French interface with an English voice shows no warning, a German one with only a Turkish voice does", async () => {
    synthWith(["en-GB"]);
    voiceReads = 0;
    const fr = mount(<TtsNoVoiceRow ttsEnabled={true} />, memoryPrefs({ hinto_lang: "fr" }));
    await until(() => voiceReads > 0, "voice check");
    await act(async () => undefined);
    expect(fr.div.textContent).toBe("");
    synthWith(["tr-TR"]);
    const de = mount(<TtsNoVoiceRow ttsEnabled={true} />, memoryPrefs({ hinto_lang: "de" }));
    await until(() => expect(de.div.textContent).toContain("keine Stimme"), "German no-voice line");
  });
});
