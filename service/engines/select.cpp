// The media engines the settings choose: a provider when one is configured, else the embedded one.
#include "engines/select.hpp"
#include "features/catalogue.hpp"

namespace hinto::engines {

namespace {

std::string defaultVideos(const Config& cfg, const std::string& programPath) {
#ifdef HINTO_SOURCE_VIDEOS
  return features::defaultDataFile(cfg.dataDir, programPath, "videos.json", HINTO_SOURCE_VIDEOS);
#else
  return features::defaultDataFile(cfg.dataDir, programPath, "videos.json", {});
#endif
}

}  // namespace

MediaSet makeMediaEngines(const Config& cfg, const std::string& programPath) {
  MediaSet m;
  m.speech = cfg.ttsUrl.empty() ? makeEspeakSpeech()
                                : makeProviderSpeech({cfg.ttsUrl, cfg.ttsModel, cfg.ttsKey, cfg.ttsVoice, 60});
  m.hud = cfg.hudUrl.empty() ? makeTesseractHud(cfg.tessdata)
                             : makeProviderHud({cfg.hudUrl, cfg.hudModel, cfg.hudKey, {}, 60});
  if (!cfg.videoKey.empty()) {
    m.video = makePlatformVideos(cfg.videoKey, cfg.videoApi);
    m.description = "video platform search";
  } else {
    m.videosPath = cfg.videos.empty() ? defaultVideos(cfg, programPath) : cfg.videos;
    m.video = makeCuratedVideos(m.videosPath);
    m.description = "curated videos " + m.videosPath;
  }
  m.description = std::string(cfg.ttsUrl.empty() ? "espeak-ng" : cfg.ttsUrl) + " speech, " +
                  (cfg.hudUrl.empty() ? std::string("Tesseract") : cfg.hudUrl) + " HUD reading, " + m.description;
  m.engines = std::make_unique<MediaEngines>(MediaEngines{*m.speech, *m.hud, *m.video});
  return m;
}

}  // namespace hinto::engines
