// While an answer streams, its last block is often cut in the middle of some syntax: a table whose
// delimiter row has not arrived, a footnote mark whose note comes later, an emphasis not yet closed.
// `heal` turns such an unfinished text into one that renders without raw syntax. It is only used for
// what is shown while streaming; the finished answer is rendered from its own text.

const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const PIPE_ROW = /^ {0,3}\|/;
// A delimiter row that is still arriving ("|---|--", "| :-"), which alone would read as a setext underline.
const PARTIAL_DELIMITER = /^[ \t|:-]*\|[ \t|:-]*$/;
const DELIMITER_ROW = /^ {0,3}\|?[ \t]*:?-+:?[ \t]*(\|[ \t]*:?-+:?[ \t]*)*\|?[ \t]*$/;

/** True when the text ends inside a fenced code block (which renders its content as typed anyway). */
function inOpenFence(lines: string[]): boolean {
  let open: string | null = null;
  for (const line of lines) {
    const m = FENCE.exec(line);
    if (!m) continue;
    if (open === null) open = m[1];
    else if (m[1][0] === open[0] && m[1].length >= open.length && line.trim() === m[1]) open = null;
  }
  return open !== null;
}

/** Drops table rows that cannot show as a table yet: a half-arrived row, a header without its delimiter row. */
function healTableRows(lines: string[]): string[] {
  const out = lines.slice();
  const last = out[out.length - 1];
  if (last !== "" && (PIPE_ROW.test(last) || PARTIAL_DELIMITER.test(last))) out[out.length - 1] = "";
  // The complete lines before the (now empty) last one: a lone "| a | b |" line is a header still
  // waiting for its delimiter row; shown now it would flash as a paragraph of pipes.
  const n = out.length - 1;
  if (n >= 1 && PIPE_ROW.test(out[n - 1]) && !DELIMITER_ROW.test(out[n - 1])) {
    const before = n >= 2 ? out[n - 2] : "";
    if (!PIPE_ROW.test(before) && !DELIMITER_ROW.test(before)) {
      out.splice(n - 1, 1);
    }
  }
  return out;
}

/** Footnote marks whose note has not arrived yet, and a mark cut in half at the end. */
function healFootnotes(text: string, whole: string): string {
  let out = text.replace(/\[\^([^\]\s]*)$/, "");
  out = out.replace(/\[\^([^\]\s]+)\](?!:)/g, (mark, label: string) => (whole.includes(`[^${label}]:`) ? mark : ""));
  return out;
}

/** Closes emphasis, strikethrough and code spans left open in the last paragraph; cut links show their text. */
function healInline(text: string): string {
  const start = text.lastIndexOf("\n\n") + 1;
  let para = text.slice(start);
  // A link or image whose target is still arriving: show the link text, drop the image.
  para = para.replace(/(!?)\[([^\]\n]*)\]\([^)\n]*$/, (_m, bang: string, label: string) => (bang ? "" : label));
  para = para.replace(/(!?)\[([^\]\n]*)$/, (_m, bang: string, label: string) => (bang ? "" : label));

  const stack: { mark: string; at: number }[] = [];
  let i = 0;
  while (i < para.length) {
    const c = para[i];
    if (c === "\\") {
      i += 2;
      continue;
    }
    if (c === "`") {
      const close = para.indexOf("`", i + 1);
      if (close < 0) {
        stack.push({ mark: "`", at: i });
        break;
      }
      i = close + 1;
      continue;
    }
    const mark = para.startsWith("**", i) ? "**" : para.startsWith("~~", i) ? "~~" : c === "*" ? "*" : null;
    if (mark) {
      // Only marks that touch a word can open or close ("3 * 4" and bullets are neither).
      const top = stack[stack.length - 1];
      const before = para[i - 1];
      const after = para[i + mark.length];
      if (top && top.mark === mark && before !== undefined && !/\s/.test(before)) stack.pop();
      else if (after === undefined || !/\s/.test(after)) stack.push({ mark, at: i });
      i += mark.length;
      continue;
    }
    i++;
  }
  while (stack.length) {
    const { mark, at } = stack.pop()!;
    const after = para.slice(at + mark.length);
    if (after.trim() === "") para = para.slice(0, at);
    else para = para.replace(/\s+$/, "") + mark;
  }
  return text.slice(0, start) + para;
}

/**
 * The text to show for an unfinished answer (or its unfinished last part). `whole` is the whole answer
 * so far, where footnote notes may already stand.
 */
export function heal(text: string, whole: string = text): string {
  const lines = text.split("\n");
  if (inOpenFence(lines)) return text;
  let out = healTableRows(lines).join("\n");
  if (out.includes("[^")) out = healFootnotes(out, whole);
  const lastLine = out.slice(out.lastIndexOf("\n") + 1);
  if (!PIPE_ROW.test(lastLine)) out = healInline(out);
  return out;
}
