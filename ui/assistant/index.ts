// The assistant's public entry: the only path other parts of the client import it by.
export { AnnotationOverlay, HistoryView, Markdown, MessageText } from "./parts";
export { ChatView } from "./chat/ChatView";
export { useChatFlow, type ChatFlow } from "./chat/useChatFlow";
export { forgetConversation, loadLatestConversation, openConversation, startNewChat, type ChatUpdate } from "./chat/state";
export { emptyChat, type ChatMessage, type ChatState, type SpoilerLevel } from "./chat/types";
export { withCategory, withoutCategory } from "./history/format";
export { PersonaPicker } from "./persona/PersonaPicker";
export { TtsNoVoiceRow, TtsRows, useAnswerSpeaker, type AnswerSpeaker } from "./speech";
export { HudRow, useHudReading, type HudState } from "./hud";
export { voiceSettingsSlots } from "./voice/VoiceSettings";
export { voiceUsageTone } from "./voice/voiceUsage";
