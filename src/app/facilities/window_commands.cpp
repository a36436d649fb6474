// window.*: the main window as the client sees it (physical pixels unless told otherwise).
#include <algorithm>
#include <cmath>

#include "app/facilities/facilities.h"

namespace hinto {

namespace {

Json null() { return Json(nullptr); }

// The common shape for a monitor's whole area and its work area: one object for the position and
// one for the size.
Json rect_json(const platform::Rect& r) {
  return {{"position", {{"x", r.position.x}, {"y", r.position.y}}},
          {"size", {{"width", r.size.width}, {"height", r.size.height}}}};
}

// The whole area's position and size sit at the top level of the result, while the work area is
// nested under its own key. A monitor without a name gets null there, so the key is present either
// way.
Json monitor_json(const platform::Monitor& m) {
  Json out = rect_json(m.area);
  out["name"] = m.name ? Json(*m.name) : Json(nullptr);
  out["scaleFactor"] = m.scale;
  out["workArea"] = rect_json(m.work_area);
  return out;
}

}  // namespace

// Registers the window commands over the host's shell. The handlers keep a reference to that
// shell, so Host::start must have created it before this runs, and it must stay alive as long as
// they can be called.
void register_window_facility(Host& host) {
  CommandTable& t = host.commands();
  platform::Shell& shell = host.shell();
  t.add("window.is_visible", [&shell](const Args&) -> CommandResult { return Json(shell.visible()); });
  t.add("window.show", [&shell](const Args&) -> CommandResult {
    shell.show();
    return null();
  });
  t.add("window.hide", [&shell](const Args&) -> CommandResult {
    shell.hide();
    return null();
  });
  t.add("window.set_focus", [&shell](const Args&) -> CommandResult {
    shell.focus();
    return null();
  });
  t.add("window.scale_factor", [&shell](const Args&) -> CommandResult { return Json(shell.scale_factor()); });
  t.add("window.outer_size", [&shell](const Args&) -> CommandResult {
    HINTO_TRY(frame, shell.outer_frame());
    return Json{{"width", frame.size.width}, {"height", frame.size.height}};
  });
  t.add("window.inner_size", [&shell](const Args&) -> CommandResult {
    HINTO_TRY(size, shell.inner_size());
    return Json{{"width", size.width}, {"height", size.height}};
  });
  t.add("window.outer_position", [&shell](const Args&) -> CommandResult {
    HINTO_TRY(frame, shell.outer_frame());
    return Json{{"x", frame.position.x}, {"y", frame.position.y}};
  });
  t.add("window.set_position", [&shell](const Args& a) -> CommandResult {
    HINTO_TRY(x, a.number("x"));
    HINTO_TRY(y, a.number("y"));
    HINTO_TRY(logical, a.optional_boolean("logical"));
    // The shell is moved in logical pixels, so physical input is divided by the scale factor. At a
    // scale of 1.5 an x of 300 becomes 200; with logical set to true it stays 300.
    double s = logical.value_or(false) ? 1.0 : shell.scale_factor();
    shell.move(static_cast<int>(std::lround(x / s)), static_cast<int>(std::lround(y / s)));
    return null();
  });
  t.add("window.set_size", [&shell](const Args& a) -> CommandResult {
    HINTO_TRY(width, a.number("width"));
    HINTO_TRY(height, a.number("height"));
    HINTO_TRY(physical, a.optional_boolean("physical"));
    // The limits apply to the numbers as given, before any scaling, and bound the values that are
    // rounded to int below.
    if (width < 1 || height < 1 || width > 16384 || height > 16384)
      return err("argument `width`/`height` of command `window.set_size` must be between 1 and 16384");
    // The default is the reverse of set_position: a size is taken as logical unless physical is
    // true.
    double s = physical.value_or(false) ? shell.scale_factor() : 1.0;
    // Rounding can reach zero for a tiny physical size: 1 at a scale of 3 is 0.33 and rounds to 0.
    // The lower bound keeps the window at least one pixel wide and high.
    int w = std::max(1, static_cast<int>(std::lround(width / s)));
    int h = std::max(1, static_cast<int>(std::lround(height / s)));
    shell.set_fixed_size(w, h);
    return null();
  });
  // Having no current monitor is a normal answer, null, and not an error.
  t.add("window.current_monitor", [&shell](const Args&) -> CommandResult {
    auto m = shell.current_monitor();
    return m ? monitor_json(*m) : null();
  });
  t.add("window.available_monitors", [&shell](const Args&) -> CommandResult {
    Json out = Json::array();
    for (const auto& m : shell.monitors()) out.push_back(monitor_json(m));
    return out;
  });
  // Takes the first monitor marked as primary and answers null when none is marked.
  t.add("window.primary_monitor", [&shell](const Args&) -> CommandResult {
    for (const auto& m : shell.monitors())
      if (m.primary) return monitor_json(m);
    return null();
  });
  t.add("window.set_content_protection", [&shell](const Args& a) -> CommandResult {
    HINTO_TRY(enabled, a.boolean("enabled"));
    // The shell's failure is passed on as an error, so a null answer means that the shell reported
    // success.
    HINTO_CHECK(shell.set_content_protection(enabled));
    return null();
  });
  t.add("window.start_dragging", [&shell](const Args&) -> CommandResult {
    HINTO_CHECK(shell.start_dragging());
    return null();
  });
}

}  // namespace hinto
