// Global shortcuts: X11 key grabs on the root window; each press and release becomes a
// "shortcut://event" for the client.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "bridge/accelerator.h"
#include "bridge/host_context.h"
#include "bridge/result.h"

namespace hinto {

class GlobalShortcuts {
 public:
  explicit GlobalShortcuts(HostContext& host);
  ~GlobalShortcuts();

  // All or nothing: on any failure none of the list stays registered by this call.
  Status register_list(const std::vector<std::string>& accelerators);
  // Fails (and changes nothing) when one of them is not registered.
  Status unregister_list(const std::vector<std::string>& accelerators);
  Result<bool> is_registered(const std::string& accelerator) const;

  // Called by the X event filter.
  void on_key(bool press, unsigned keycode, unsigned state);

 private:
  struct Entry {
    Accelerator acc;
    std::string text;  // as the client wrote it, echoed in events
    int id = 0;
    unsigned keycode = 0;
    unsigned mods = 0;
  };
  Status grab(Entry& e);
  void ungrab(const Entry& e);

  HostContext& host_;
  std::map<std::string, Entry> entries_;  // by canonical form
  std::map<unsigned, std::string> pressed_;  // keycode -> canonical form
  int next_id_ = 1;
  bool filter_installed_ = false;
};

}  // namespace hinto
