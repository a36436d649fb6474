// The start-up trace's script: the page's own milestones (document start, main script loaded,
// scripts run, first paint), each posted once as `{ mark, at }` with `at` in ms since the epoch.
#pragma once

#include <string>
#include <string_view>

namespace hinto::platform {

// `post_fn` is the engine's function that posts one message to the host, e.g.
// "window.chrome.webview.postMessage".
inline std::string page_trace_script(std::string_view post_fn) {
  std::string script = "(() => {\n  const post = (mark, t) => ";
  script += post_fn;
  script += R"JS(({ mark, at: performance.timeOrigin + t });
  post("document start", 0);
  document.addEventListener("DOMContentLoaded", () => {
    const script = performance.getEntriesByType("resource").find((e) => e.initiatorType === "script");
    if (script) post("main script loaded", script.responseEnd);
    post("scripts run", performance.now());
  }, { once: true });
  new PerformanceObserver((list, observer) => {
    for (const e of list.getEntries())
      if (e.name === "first-contentful-paint") { post("first paint", e.startTime); observer.disconnect(); }
  }).observe({ type: "paint", buffered: true });
})();)JS";
  return script;
}

}  // namespace hinto::platform
