// The service's voice: one clip of audio for one text.
import { parseBody, refusal, send } from "../foundation";

/** Fetches the spoken clip for a text in the interface language; refusals fail with ApiError. */
export async function fetchClip(text: string, lang: string): Promise<Blob> {
  const res = await send("/tts", "POST", { text, lang }, true);
  if (res.status < 200 || res.status > 299) throw refusal(res.status, parseBody(await res.text()));
  return res.blob();
}
