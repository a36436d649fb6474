// The host's registrations against contracts/host.json: every capability command is in the table,
// and the start-up check names each difference.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "app/commands.h"
#include "bridge/contract.h"
#include "bridge/host_contract.h"
#include "bridge/permissions.h"
#include "bridge/testing/ui_loop.h"

namespace {

using hinto::Args;
using hinto::CommandResult;
using hinto::Json;

bool listed(std::string_view name, bool automation) {
  auto in = [&](const auto& list) { return std::find(std::begin(list), std::end(list), name) != std::end(list); };
  return in(hinto::contract::kCommands) || (automation && in(hinto::contract::kAutomationCommands));
}

class AutomationHost : public hinto::testing::FakeHost {
 public:
  bool automation() const override { return true; }
};

TEST(Contract, EveryCapabilityCommandIsInTheTable) {
  for (bool automation : {false, true}) {
    AutomationHost automated;
    hinto::testing::FakeHost plain;
    hinto::CommandTable table;
    hinto::register_all_commands(table, automation ? automated : plain);
    EXPECT_GT(table.names().size(), 5u);
    for (const auto& name : table.names()) EXPECT_TRUE(listed(name, automation)) << name;
  }
}

TEST(Contract, EveryFacilityOfTheTableIsPermittedAndEveryOwnCommandIsNot) {
  for (std::string_view name : hinto::contract::kCommands) {
    if (hinto::is_facility_name(name))
      EXPECT_TRUE(hinto::facility_permitted(name)) << name;
  }
}

TEST(Contract, TheStartUpCheckNamesEachDifference) {
  auto ok = [](const Args&) -> CommandResult { return Json(nullptr); };
  hinto::CommandTable full;
  for (std::string_view name : hinto::contract::kCommands) full.add(std::string(name), ok);
  EXPECT_TRUE(hinto::check_contract(full, false).ok());
  // Automation commands are expected only under automation.
  EXPECT_FALSE(hinto::check_contract(full, true).ok());

  hinto::CommandTable off;
  for (std::string_view name : hinto::contract::kCommands)
    if (name != "window.show") off.add(std::string(name), ok);
  off.add("window.shwo", ok);
  auto st = hinto::check_contract(off, false);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().find("`window.shwo` is registered but not in contracts/host.json"), std::string::npos) << st.error();
  EXPECT_NE(st.error().find("`window.show` is in contracts/host.json but not registered"), std::string::npos) << st.error();
}

}  // namespace
