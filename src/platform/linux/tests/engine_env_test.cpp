// The web engine's environment: set what keeps GL out of the host process, never override the
// player's own settings, and name the system's render node.
#include <gtest/gtest.h>

#include <map>

#include "platform/linux/engine_env.h"

using hinto::platform::engine_environment;

namespace {

std::map<std::string, std::string> run(std::map<std::string, std::string> given, std::vector<std::string> dri) {
  auto get = [&](std::string_view n) -> std::optional<std::string> {
    auto it = given.find(std::string(n));
    return it == given.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  auto list = engine_environment(get, std::move(dri));
  return {list.begin(), list.end()};
}

}  // namespace

TEST(EngineEnvironment, NamesTheFirstRenderNodeAndKeepsWhatThePlayerSet) {
  auto fresh = run({}, {"card1", "renderD129", "by-path", "renderD128", "card0"});
  EXPECT_EQ(fresh["GDK_GL"], "disable");
  EXPECT_EQ(fresh["WEBKIT_DISABLE_DMABUF_RENDERER"], "1");
  EXPECT_EQ(fresh["WEBKIT_WEB_RENDER_DEVICE_FILE"], "/dev/dri/renderD128");
  // Numeric order, not text order.
  EXPECT_EQ(run({}, {"renderD1000", "renderD129"})["WEBKIT_WEB_RENDER_DEVICE_FILE"], "/dev/dri/renderD129");
  // No GPU at all (a headless X server): still named, so that the engine does not ask EGL.
  EXPECT_EQ(run({}, {})["WEBKIT_WEB_RENDER_DEVICE_FILE"], "/dev/dri/renderD128");

  auto own = run({{"GDK_GL", "always"}, {"WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/dri/renderD130"},
                  {"WEBKIT_DISABLE_DMABUF_RENDERER", "0"}},
                 {"renderD128"});
  EXPECT_TRUE(own.empty());
}

