// Spoken answers: the one import path for the rest of the client.
export { AnswerSpeaker, type EntrySpeech, type SpeakerOptions } from "./answerSpeech";
export { chooseVoice, currentClip, playClip, setAudioMaker, speakWithSystem, speechTag, stopSpeech, systemVoices, type ClipAudio } from "./playback";
export { SpeechQueue } from "./queue";
export { SentenceCutter, speakableText } from "./speakable";
export { fetchClip } from "./tts";
export { TtsNoVoiceRow, TtsRows } from "./SpeechSettings";
export { useAnswerSpeaker } from "./useAnswerSpeaker";
