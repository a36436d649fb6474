// The media engines the settings choose: a provider when one is configured, else the embedded one.
#include "engines/select.hpp"
#include "engines/http_client.hpp"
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
  } else {
    m.videosPath = cfg.videos.empty() ? defaultVideos(cfg, programPath) : cfg.videos;
    m.video = makeCuratedVideos(m.videosPath);
  }
  m.engines = std::make_unique<MediaEngines>(MediaEngines{*m.speech, *m.hud, *m.video});
  return m;
}

std::unique_ptr<EnginePools> makeEnginePools(const Config& cfg) {
  auto pool = [&cfg](const char* name, int threads) {
    return std::make_unique<EnginePool>(name, cfg.engineThreads > 0 ? cfg.engineThreads : threads, cfg.engineQueue);
  };
  auto p = std::make_unique<EnginePools>();
  // espeak-ng keeps global state and speaks one text at a time in the whole process.
  p->speech = pool("speech", cfg.ttsUrl.empty() ? 1 : providerEngineThreads());
  p->hud = pool("HUD reading", cfg.hudUrl.empty() ? embeddedEngineThreads() : providerEngineThreads());
  p->video = pool("video search", providerEngineThreads());
  p->transcribe = pool("speech recognition", cfg.sttUrl.empty() ? embeddedEngineThreads() : providerEngineThreads());
  return p;
}

void EnginePools::stop() {
  // A provider that never answers would hold each pool's stop until its own time-out.
  cancelProviderCalls();
  for (auto* p : {speech.get(), hud.get(), video.get(), transcribe.get()})
    if (p) p->stop();
}

}  // namespace hinto::engines
