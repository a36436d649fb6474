// A question at the level "video" becomes a search for one video, shown embedded in the answer.
import { serviceRequest } from "../foundation";
import type { AskContext } from "../chat/ask";
import { patchEntry } from "../chat/state";

export interface VideoQuestion {
  query: string;
  answerId: string;
  conversationId: string | null;
}

/** Runs the search into the answer entry; a refusal or transport failure is thrown to the ask flow. */
export async function searchVideo(ctx: AskContext, q: VideoQuestion): Promise<void> {
  patchEntry(ctx.setChat, q.answerId, (m) => ({ ...m, content: ctx.t("chat.video_searching") }));
  const gameContext = ctx.gameContext() || undefined;
  const answer = await serviceRequest("POST /video-search", "/video-search", {
    query: q.query,
    gameContext,
    conversationId: q.conversationId ?? undefined,
    lang: ctx.lang(),
  });
  const id = answer?.conversationId;
  if (typeof id === "string" && id !== "" && id !== q.conversationId) {
    // As for a streamed answer: only the conversation the question was asked in learns the id.
    ctx.setChat((s) =>
      s.conversationId === q.conversationId && s.messages.some((m) => m.id === q.answerId) ? { ...s, conversationId: id } : s,
    );
  }
  const videoId = answer?.videoId;
  if (typeof videoId === "string" && videoId !== "") {
    const title = typeof answer?.title === "string" ? answer.title : "";
    patchEntry(ctx.setChat, q.answerId, (m) => ({ ...m, content: title, videoId }));
  } else {
    // Asking again at this level finds nothing more: say why, offer the text answer, and go back
    // to the level the player used before, so the next question is answered.
    const why = answer?.reason === "video_list_empty" ? ctx.t("chat.video_list_empty") : `${ctx.t("chat.video_not_found")} ${ctx.t("chat.video_not_found_why")}`;
    patchEntry(ctx.setChat, q.answerId, (m) => ({ ...m, content: why, videoMissed: true }));
    ctx.setChat((s) => (s.spoilerLevel === "video" ? { ...s, spoilerLevel: s.textLevel && s.textLevel !== "video" ? s.textLevel : "hint" } : s));
  }
}
