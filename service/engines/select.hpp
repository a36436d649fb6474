#pragma once
// Builds the media engines from the settings.
#include "config.hpp"
#include "engines/media.hpp"

namespace hinto::engines {

struct MediaSet {
  std::unique_ptr<SpeechEngine> speech;
  std::unique_ptr<HudEngine> hud;
  std::unique_ptr<VideoEngine> video;
  std::unique_ptr<MediaEngines> engines;  // refers to the three above
  std::string videosPath;                 // the curated list in use, if any
  std::string description;                // for the start-up line
};

MediaSet makeMediaEngines(const Config& cfg, const std::string& programPath);

}  // namespace hinto::engines
