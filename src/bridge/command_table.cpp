/*
 * Runs named commands and turns their JSON arguments into typed values. A call finds the handler
 * in handlers_, wraps the arguments in an Args and passes a completion that lets one answer
 * through. Commands that answer at once are stored as asynchronous ones too, so there is a single
 * path to run. The readers in Args share find and report bad input as an Error value, while a
 * faulty registration throws.
 */
#include "bridge/command_table.h"

#include <cmath>
#include <exception>
#include <memory>
#include <stdexcept>

namespace hinto {

namespace {
// Lives at namespace scope because Args holds a reference to it when it gets no object.
const Json kEmptyObject = Json::object();

std::string ticked(std::string_view s) { return "`" + std::string(s) + "`"; }
}  // namespace

// Keeps a reference to the caller's JSON, which must outlive this Args; the command name is
// copied. Null or another non-object reads as an empty object, so find needs no type check.
Args::Args(std::string_view command, const Json& object)
    : command_(command), object_(object.is_object() ? object : kEmptyObject) {}

// A null member counts as absent: {"a": null} and {} read alike, giving an empty optional or the
// missing error. The pointer refers into the caller's JSON.
const Json* Args::find(std::string_view name) const {
  auto it = object_.find(name);
  if (it == object_.end() || it->is_null()) return nullptr;
  return &*it;
}

bool Args::has(std::string_view name) const { return find(name) != nullptr; }

Error Args::missing(std::string_view name) const {
  return err("argument " + ticked(name) + " of command " + ticked(command_) + " is missing");
}

Error Args::wrong_type(std::string_view name, std::string_view expected) const {
  return err("argument " + ticked(name) + " of command " + ticked(command_) + " must be " +
             std::string(expected));
}

Result<std::optional<std::string>> Args::optional_text(std::string_view name) const {
  const Json* v = find(name);
  if (!v) return std::optional<std::string>{};
  if (!v->is_string()) return wrong_type(name, "a string");
  return std::optional<std::string>{v->get<std::string>()};
}

// The required scalar readers lean on their optional twins: a wrong type returns early through
// HINTO_TRY, and an empty optional becomes the missing error.
Result<std::string> Args::text(std::string_view name) const {
  HINTO_TRY(v, optional_text(name));
  if (!v) return missing(name);
  return std::move(*v);
}

Result<std::optional<bool>> Args::optional_boolean(std::string_view name) const {
  const Json* v = find(name);
  if (!v) return std::optional<bool>{};
  if (!v->is_boolean()) return wrong_type(name, "a boolean");
  return std::optional<bool>{v->get<bool>()};
}

Result<bool> Args::boolean(std::string_view name) const {
  HINTO_TRY(v, optional_boolean(name));
  if (!v) return missing(name);
  return *v;
}

Result<std::optional<std::int64_t>> Args::optional_integer(std::string_view name) const {
  const Json* v = find(name);
  if (!v) return std::optional<std::int64_t>{};
  if (v->is_number_integer()) return std::optional<std::int64_t>{v->get<std::int64_t>()};
  // JavaScript has only doubles: accept whole numbers written as 3.0.
  if (v->is_number_float()) {
    double d = v->get<double>();
    // The bound lies below 2^53 (about 9.007e15), up to which doubles hold whole numbers exactly,
    // and it keeps the cast in range. So 3.0 gives 3, while 3.5 and 1e16 are refused.
    if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.0e15)
      return std::optional<std::int64_t>{static_cast<std::int64_t>(d)};
  }
  return wrong_type(name, "an integer");
}

Result<std::int64_t> Args::integer(std::string_view name) const {
  HINTO_TRY(v, optional_integer(name));
  if (!v) return missing(name);
  return *v;
}

Result<std::optional<double>> Args::optional_number(std::string_view name) const {
  const Json* v = find(name);
  if (!v) return std::optional<double>{};
  if (!v->is_number()) return wrong_type(name, "a number");
  double d = v->get<double>();
  if (!std::isfinite(d)) return wrong_type(name, "a finite number");
  return std::optional<double>{d};
}

Result<double> Args::number(std::string_view name) const {
  HINTO_TRY(v, optional_number(name));
  if (!v) return missing(name);
  return *v;
}

Result<std::vector<std::string>> Args::text_list(std::string_view name) const {
  const Json* v = find(name);
  if (!v) return missing(name);
  if (!v->is_array()) return wrong_type(name, "an array of strings");
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const auto& item : *v) {
    // One wrong item fails the whole list. An empty array gives an empty list, but an absent one
    // is an error.
    if (!item.is_string()) return wrong_type(name, "an array of strings");
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<std::vector<Json>> Args::object_list(std::string_view name) const {
  const Json* v = find(name);
  if (!v) return missing(name);
  if (!v->is_array()) return wrong_type(name, "an array of objects");
  std::vector<Json> out;
  out.reserve(v->size());
  for (const auto& item : *v) {
    if (!item.is_object()) return wrong_type(name, "an array of objects");
    out.push_back(item);
  }
  return out;
}

Result<Json> Args::object(std::string_view name) const {
  const Json* v = find(name);
  if (!v) return missing(name);
  if (!v->is_object()) return wrong_type(name, "an object");
  return *v;
}

void CommandTable::add(std::string name, Handler handler) {
  // Tested here because the lambda below is itself a non-empty handler, so add_async could not
  // notice an empty one inside it.
  if (!handler) throw std::logic_error("command needs a handler");
  add_async(std::move(name), [handler = std::move(handler)](const Args& args, Completion done) {
    done(handler(args));
  });
}

void CommandTable::add_async(std::string name, AsyncHandler handler) {
  if (name.empty() || !handler) throw std::logic_error("command needs a name and a handler");
  auto [it, inserted] = handlers_.emplace(std::move(name), std::move(handler));
  // The text comes from the stored key, since name may already have been moved from.
  if (!inserted) throw std::logic_error("command registered twice: " + it->first);
}

bool CommandTable::contains(std::string_view name) const { return handlers_.find(name) != handlers_.end(); }

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, _] : handlers_) out.push_back(name);
  return out;
}

void CommandTable::call(std::string_view name, const Json& args, Completion done) const {
  auto it = handlers_.find(name);
  if (it == handlers_.end()) return done(err("command " + ticked(name) + " not found"));
  if (!args.is_null() && !args.is_object())
    return done(err("arguments of command " + ticked(name) + " must be an object"));
  // Exactly one answer, also when the handler throws after answering or answers twice.
  auto answered = std::make_shared<bool>(false);
  // std::function copies its target, so the flag sits behind a shared_ptr: the handler's copy and
  // the one the catch uses see the same value. If a handler answers and then throws, the second
  // answer is dropped.
  Completion once = [answered, done = std::move(done)](CommandResult r) {
    if (*answered) return;
    *answered = true;
    done(std::move(r));
  };
  try {
    it->second(Args(name, args), once);
  } catch (const std::exception& e) {
    // A handler bug must not take the host down; the client gets the reason as text.
    once(err("command " + ticked(name) + " failed: " + e.what()));
  }
}

// Gives the other overload a completion that fills a shared slot. If the slot is still empty on
// return, the call fails here, and a later answer lands in the slot with no one to read it.
CommandResult CommandTable::call(std::string_view name, const Json& args) const {
  // Shared: a command that answers later writes after this has returned.
  auto out = std::make_shared<std::optional<CommandResult>>();
  call(name, args, [out](CommandResult r) { out->emplace(std::move(r)); });
  if (!*out) return err("command " + ticked(name) + " answers later");
  return std::move(**out);
}

}  // namespace hinto
