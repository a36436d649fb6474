// One call from the client: message shape, sender key, permission, lookup, run.
#pragma once

#include <string>

#include "bridge/command_table.h"

namespace hinto {

// `message` is what the page posted: {cmd, args, key}. `key` is the per-run secret that only
// our top-level document knows, so content from other origins (frames) cannot call the host.
CommandResult dispatch_call(const CommandTable& table, const Json& message, const std::string& key);

}  // namespace hinto
