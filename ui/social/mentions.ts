// Mentions in group messages: suggestions while typing, who a sent text mentions, and the
// highlighted pieces of a shown text.
import type { GroupMember } from "./types";

/** The query after a trailing "@" (no blanks, no further "@"), lower-cased; null when none. */
export function mentionQuery(text: string): string | null {
  const m = /@([^\s@]*)$/.exec(text);
  return m ? m[1].toLowerCase() : null;
}

export function mentionSuggestions(query: string, members: GroupMember[], meId: string): string[] {
  const out: string[] = [];
  if ("everyone".includes(query)) out.push("everyone");
  for (const m of members) {
    if (String(m.userId) === meId || !m.displayName) continue;
    if (m.displayName.toLowerCase().includes(query)) out.push(m.displayName);
  }
  return out;
}

/** Replaces the trailing "@query" with "@" + the chosen name and a blank. */
export function applyMention(text: string, name: string): string {
  return text.replace(/@[^\s@]*$/, `@${name} `);
}

/** A name ends where the text does or where no letter, digit or "_" goes on. */
const WORD_CHAR = /[\p{L}\p{N}\p{M}_]/u;

/** The longest of the names (longest first) written whole after the "@" at `at`, or null. */
function nameAt(text: string, at: number, longestFirst: string[]): string | null {
  for (const name of longestFirst) {
    if (!text.startsWith(name, at + 1)) continue;
    const next = text.codePointAt(at + 1 + name.length);
    if (next === undefined || !WORD_CHAR.test(String.fromCodePoint(next))) return name;
  }
  return null;
}

const longestFirst = (names: Iterable<string>) => [...new Set(names)].sort((a, b) => b.length - a.length);

/** Who a text mentions: "@" and a whole member name ("@Evelyn" does not mention "Eve"). */
export function mentionedIds(text: string, members: GroupMember[], meId: string): string[] {
  const names = longestFirst(["everyone", ...members.map((m) => m.displayName).filter((n): n is string => Boolean(n))]);
  const written = new Set<string>();
  for (let i = text.indexOf("@"); i >= 0; i = text.indexOf("@", i + 1)) {
    const name = nameAt(text, i, names);
    if (name) written.add(name);
  }
  if (written.has("everyone")) return members.map((m) => String(m.userId)).filter((id) => id !== meId);
  return members.filter((m) => m.displayName && written.has(m.displayName)).map((m) => String(m.userId));
}

export interface TextPiece {
  text: string;
  mention: boolean;
}

/** Splits a text into plain and highlighted pieces, trying longer names first at each "@". */
export function highlightMentions(text: string, mentions: string[] | undefined, members: GroupMember[]): TextPiece[] {
  const names = new Set<string>(["everyone"]);
  for (const id of mentions ?? []) {
    const m = members.find((x) => String(x.userId) === String(id));
    if (m?.displayName) names.add(m.displayName);
  }
  const ordered = longestFirst(names);
  const pieces: TextPiece[] = [];
  let plain = "";
  let i = 0;
  while (i < text.length) {
    if (text[i] === "@") {
      const name = nameAt(text, i, ordered);
      if (name) {
        if (plain) pieces.push({ text: plain, mention: false });
        plain = "";
        pieces.push({ text: "@" + name, mention: true });
        i += name.length + 1;
        continue;
      }
    }
    plain += text[i];
    i++;
  }
  if (plain) pieces.push({ text: plain, mention: false });
  return pieces;
}
