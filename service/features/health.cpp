// GET /health: for operators and load balancers, whether the service answers and what each engine
// can do (no setting's value, no provider address).
#include "engines/media.hpp"
#include "engines/select.hpp"
#include "engines/transcriber.hpp"
#include "features/routes.hpp"

namespace hinto::features {

namespace {

// The detail key is left out when it is empty, so a reader must treat it as optional.
json stateJson(const engines::EngineState& e) {
  json j{{"by", e.by}, {"state", e.state}};
  if (!e.detail.empty()) j["detail"] = e.detail;
  return j;
}

}  // namespace

// Builds one object keyed by engine. The state of speech, hud, video and transcription comes from
// the engine itself, while answers is judged from the configuration alone: an empty llmUrl means
// the offline responder, and no provider is contacted to find out.
json engineStates(Services& s) {
  json engines = json::object();
  // Gives a missing engine the same by, state and detail keys that stateJson writes.
  auto absent = [](const char* what) { return json{{"by", "none"}, {"state", "unavailable"}, {"detail", what}}; };
  engines["answers"] = {{"by", s.config.llmUrl.empty() ? "offline responder" : "provider"}, {"state", "ready"}};
  if (s.media) {
    engines["speech"] = stateJson(s.media->speech.state());
    engines["hud"] = stateJson(s.media->hud.state());
    engines["video"] = stateJson(s.media->video.state());
  } else {
    for (const char* k : {"speech", "hud", "video"}) engines[k] = absent("not configured");
  }
  engines["transcription"] = s.transcriber ? stateJson(s.transcriber->state()) : absent("not configured");
  // This must come after the blocks above, because it adds a work entry to objects they have
  // already assigned. An engine that is not configured still gets its pool's figures.
  if (s.pools) {
    auto load = [](engines::EnginePool& p) {
      auto l = p.load();
      return json{{"threads", p.threads()}, {"running", l.running}, {"queued", l.queued}, {"queueLimit", p.queueLimit()}};
    };
    engines["speech"]["work"] = load(*s.pools->speech);
    engines["hud"]["work"] = load(*s.pools->hud);
    engines["video"]["work"] = load(*s.pools->video);
    engines["transcription"]["work"] = load(*s.pools->transcribe);
  }
  return engines;
}

void addHealthRoutes(http::Router& r, Services& s) {
  r.add("GET", "/health", handler(s, [](Services& s, http::Request&) {
          return jsonReply(200, json{{"status", "ok"}, {"engines", engineStates(s)}});
        }));
}

}  // namespace hinto::features
