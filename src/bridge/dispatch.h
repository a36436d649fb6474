// One call from the client: message shape, sender key, permission, lookup, run.
#pragma once

#include <string>
#include <string_view>

#include "bridge/command_table.h"

namespace hinto {

// Reads the JSON text of a posted call. A lone UTF-16 surrogate (an emoji cut in half by the
// page) or a byte that is not UTF-8 becomes U+FFFD instead of failing the whole call.
Result<Json> parse_call_message(std::string_view text);

// `message` is what the page posted: {cmd, args, key}. `key` is the per-run secret that only
// our main frame knows, so content from other origins (frames) cannot call the host. `done`
// gets the answer, possibly later (on the UI thread).
void dispatch_call(const CommandTable& table, const Json& message, const std::string& key, Completion done);
// For calls that answer at once (tests).
CommandResult dispatch_call(const CommandTable& table, const Json& message, const std::string& key);

}  // namespace hinto
