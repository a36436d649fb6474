// Video answers: the one import path for the rest of the client.
export { embedAddress, VideoEmbed } from "./VideoEmbed";
export { searchVideo, type VideoQuestion } from "./search";
