#pragma once
// Builds the media engines from the settings.
#include "config.hpp"
#include "engines/media.hpp"
#include "engines/pool.hpp"

namespace hinto::engines {

struct MediaSet {
  std::unique_ptr<SpeechEngine> speech;
  std::unique_ptr<HudEngine> hud;
  std::unique_ptr<VideoEngine> video;
  std::unique_ptr<MediaEngines> engines;  // refers to the three above
  std::string videosPath;                 // the curated list in use, if any
};

MediaSet makeMediaEngines(const Config& cfg, const std::string& programPath);

// One pool per engine, sized for the engine the settings chose.
struct EnginePools {
  std::unique_ptr<EnginePool> speech, hud, video, transcribe;
  void stop();
};

std::unique_ptr<EnginePools> makeEnginePools(const Config& cfg);

}  // namespace hinto::engines
