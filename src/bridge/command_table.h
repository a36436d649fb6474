// The table of commands the client can call: name -> handler(arguments) -> JSON value or error text.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace hinto {

using Json = nlohmann::json;
using CommandResult = Result<Json>;

// Reads a command's named (camelCase) arguments. Every failure names the argument and the
// command, so a handler that reads all its arguments first never runs on bad input.
class Args {
 public:
  Args(std::string_view command, const Json& object);

  const std::string& command() const { return command_; }
  const Json& raw() const { return object_; }
  // True when the member is present and not null.
  bool has(std::string_view name) const;

  Result<std::string> text(std::string_view name) const;
  Result<std::optional<std::string>> optional_text(std::string_view name) const;
  Result<bool> boolean(std::string_view name) const;
  Result<std::optional<bool>> optional_boolean(std::string_view name) const;
  Result<std::int64_t> integer(std::string_view name) const;
  Result<std::optional<std::int64_t>> optional_integer(std::string_view name) const;
  Result<double> number(std::string_view name) const;
  Result<std::optional<double>> optional_number(std::string_view name) const;
  Result<std::vector<std::string>> text_list(std::string_view name) const;
  // An array of objects, each returned as JSON for the command to read further.
  Result<std::vector<Json>> object_list(std::string_view name) const;
  Result<Json> object(std::string_view name) const;

  // Error texts in the bridge's own wording.
  Error missing(std::string_view name) const;
  Error wrong_type(std::string_view name, std::string_view expected) const;

 private:
  const Json* find(std::string_view name) const;
  std::string command_;
  const Json& object_;
};

// Answers at once, on the UI thread.
using Handler = std::function<CommandResult(const Args&)>;
// The answer of a call, given once, on the UI thread.
using Completion = std::function<void(CommandResult)>;
// Answers later through the completion (slow work runs on a Worker, see bridge/worker.h). It
// reads its arguments before returning: the Args do not outlive the call.
using AsyncHandler = std::function<void(const Args&, Completion)>;

class CommandTable {
 public:
  // Registers a command; a name registered twice is a programming error (throws std::logic_error
  // at start-up, never while serving calls).
  void add(std::string name, Handler handler);
  void add_async(std::string name, AsyncHandler handler);
  bool contains(std::string_view name) const;
  std::vector<std::string> names() const;

  // Looks the command up by exact name and runs it; `done` gets the answer, possibly before
  // this returns. `args` must be a JSON object (or null for none).
  void call(std::string_view name, const Json& args, Completion done) const;
  // For commands that answer at once; an asynchronous one fails here.
  CommandResult call(std::string_view name, const Json& args) const;

 private:
  std::map<std::string, AsyncHandler, std::less<>> handlers_;
};

}  // namespace hinto
