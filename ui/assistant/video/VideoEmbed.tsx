// The embedded player of a video answer: the platform's privacy-enhanced address in a sub-frame
// that may run its own scripts but never navigate or reach the window around it.
import { memo } from "react";

export const EMBED_BASE = "https://www.youtube-nocookie.com/embed/";
const VALID_ID = /^[A-Za-z0-9_-]{1,64}$/;

export const embedAddress = (videoId: string) => (VALID_ID.test(videoId) ? EMBED_BASE + videoId : null);

export const VideoEmbed = memo(function VideoEmbed({ videoId }: { videoId: string }) {
  const src = embedAddress(videoId);
  if (!src) return null;
  return (
    <iframe
      className="video-embed"
      src={src}
      title="YouTube video"
      allow="accelerometer; autoplay; clipboard-write; encrypted-media; gyroscope; picture-in-picture; fullscreen"
      allowFullScreen
      sandbox="allow-scripts allow-same-origin allow-presentation"
      referrerPolicy="strict-origin-when-cross-origin"
      loading="lazy"
    />
  );
});
