#include "bridge/dispatch.h"

#include "bridge/permissions.h"

namespace hinto {

CommandResult dispatch_call(const CommandTable& table, const Json& message, const std::string& key) {
  if (!message.is_object()) return err("a host call must be an object {cmd, args}");
  auto k = message.find("key");
  if (k == message.end() || !k->is_string() || k->get_ref<const std::string&>() != key)
    return err("host call refused: unknown sender");
  auto c = message.find("cmd");
  if (c == message.end() || !c->is_string() || c->get_ref<const std::string&>().empty())
    return err("a host call needs a command name `cmd`");
  const std::string& name = c->get_ref<const std::string&>();
  if (is_facility_name(name) && !facility_permitted(name))
    return err("operation `" + name + "` is not permitted");
  auto a = message.find("args");
  // Both branches lvalues: the arguments are passed on by reference, not copied per call.
  static const Json kNoArgs;
  return table.call(name, a == message.end() ? kNoArgs : *a);
}

}  // namespace hinto
