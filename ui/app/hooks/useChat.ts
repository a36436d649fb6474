// The conversation on screen, held by the root so that it survives view changes: emptied on every
// sign-in and sign-out, and filled with the latest conversation on entry into the signed-in state.
import { useEffect, useState } from "react";
import { emptyChat, loadLatestConversation, type ChatState } from "../../assistant";
import type { Session } from "./useSession";

export function useChat(session: Session) {
  const [chat, setChat] = useState<ChatState>(emptyChat);
  const { signState, user, userRef, generation, isCurrent } = session;

  useEffect(() => {
    setChat(emptyChat());
    if (signState !== "auth") return;
    const gen = generation();
    void loadLatestConversation({ setChat, persona: () => userRef.current?.persona }, () => isCurrent(gen));
    // A new user record of the same session (a changed field) is no new entry.
  }, [signState, user?.id, generation, isCurrent, userRef]);

  return { chat, setChat };
}
