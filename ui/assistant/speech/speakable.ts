// Markdown turned into plain text for a voice, and streamed text cut into sentences.

/** Plain text to speak for a piece of Markdown; blank when nothing is worth saying. */
export function speakableText(markdown: string): string {
  return markdown
    .replace(/\r\n?/g, "\n")
    .replace(/```[\s\S]*?```/g, " code block ")
    .replace(/`([^`\n]*)`/g, "$1")
    .replace(/!\[([^\]]*)\]\([^)]*\)/g, "$1")
    .replace(/\[([^\]]*)\]\([^)]*\)/g, "$1")
    .replace(/\*\*([^*_]+)\*\*/g, "$1")
    .replace(/__([^*_]+)__/g, "$1")
    .replace(/\*([^*_]+)\*/g, "$1")
    .replace(/_([^*_]+)_/g, "$1")
    .replace(/^#{1,6}(?:[^\S\n]+|$)/gm, "")
    .replace(/^[^\S\n]*[-*+][^\S\n]+/gm, "")
    .replace(/^[^\S\n]*\d+\.[^\S\n]+/gm, "")
    .replace(/\p{Extended_Pictographic}|\p{Emoji_Modifier}|\u200D|\uFE0F|[\u{1F1E6}-\u{1F1FF}]/gu, "")
    .replace(/\n{2,}/g, ". ")
    .replace(/\n/g, " ")
    .replace(/\s{2,}/g, " ")
    .trim();
}

// One sentence at the front: text, its run of terminators, and the whitespace after them.
const SENTENCE = /^([^.!?\n]+)[.!?\n]+\s*/;
const LOOSE_TERMINATORS = /^[.!?\n]+\s*/;

/** Cuts streamed text into sentences as their terminators arrive; the unfinished tail waits. */
export class SentenceCutter {
  private buffer = "";

  /** Appends a streamed piece and answers every sentence it completed, in order. */
  push(piece: string): string[] {
    this.buffer += piece;
    const out: string[] = [];
    for (;;) {
      const loose = LOOSE_TERMINATORS.exec(this.buffer);
      if (loose) {
        this.buffer = this.buffer.slice(loose[0].length);
        continue;
      }
      const m = SENTENCE.exec(this.buffer);
      if (!m) break;
      this.buffer = this.buffer.slice(m[0].length);
      // A run of spaces before a terminator is no sentence of its own.
      if (m[1].trim() !== "") out.push(m[0]);
    }
    return out;
  }

  /** The final cut: the remaining sentences and the unfinished tail when it is not blank. */
  flush(): string[] {
    const out = this.push("");
    if (this.buffer.trim() !== "") out.push(this.buffer);
    this.buffer = "";
    return out;
  }
}

/** The longest text the service speaks in one clip, in characters. */
export const MAX_SPOKEN_CHARS = 5000;

/**
 * Text cut into parts of at most `max` characters (code points), each ending at a sentence's end
 * where there is one, else at a space, else anywhere.
 */
export function spokenParts(text: string, max = MAX_SPOKEN_CHARS): string[] {
  const parts: string[] = [];
  let rest = [...text];
  while (rest.length > max) {
    const head = rest.slice(0, max).join("");
    let cut = Math.max(head.lastIndexOf(". "), head.lastIndexOf("! "), head.lastIndexOf("? "));
    cut = cut > 0 ? cut + 1 : head.lastIndexOf(" ");
    const taken = cut > 0 ? [...head.slice(0, cut)].length : max;
    const part = rest.slice(0, taken).join("").trim();
    if (part) parts.push(part);
    rest = rest.slice(taken);
  }
  const last = rest.join("").trim();
  if (last) parts.push(last);
  return parts;
}
