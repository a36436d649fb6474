/*
 * Compares the registered command names with the contract's lists in both directions and gathers
 * the differences into one error, so a single run shows them all. Automation names join the
 * expected set only when asked for.
 */
#include "bridge/contract.h"

#include <algorithm>
#include <set>
#include <string>

#include "bridge/host_contract.h"

namespace hinto {

Status check_contract(const CommandTable& table, bool automation) {
  std::set<std::string, std::less<>> expected(std::begin(contract::kCommands), std::end(contract::kCommands));
  if (automation) expected.insert(std::begin(contract::kAutomationCommands), std::end(contract::kAutomationCommands));
  const auto registered = table.names();
  std::string problems;
  for (const auto& name : registered)
    if (!expected.contains(name)) problems += " `" + name + "` is registered but not in contracts/host.json;";
  for (const auto& name : expected)
    if (std::find(registered.begin(), registered.end(), name) == registered.end())
      problems += " `" + name + "` is in contracts/host.json but not registered;";
  if (problems.empty()) return ok_status();
  // Each problem ends in a semicolon; this drops the last one. It needs a non-empty string, which
  // the return above ensures.
  problems.pop_back();
  return err("host commands differ from their contract:" + problems);
}

}  // namespace hinto
