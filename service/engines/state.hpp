#pragma once
// What an engine can do now: logged at start and answered to operators by GET /health.
#include <string>

namespace hinto::engines {

struct EngineState {
  std::string by;           // the engine in use: "espeak-ng", "Tesseract", "provider" …
  std::string state;        // "ready", "starting" (still loading) or "unavailable"
  std::string detail;       // what the operator may want to know (why it is unavailable)
  bool usable() const { return state != "unavailable"; }
};

inline EngineState readyState(std::string by, std::string detail = {}) {
  return {std::move(by), "ready", std::move(detail)};
}
inline EngineState unavailableState(std::string by, std::string detail) {
  return {std::move(by), "unavailable", std::move(detail)};
}

}  // namespace hinto::engines
