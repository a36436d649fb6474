// The host's side of contracts/host.json: the permission list covers the table's facilities, and
// the start-up check (which the full-stack tests run against the real registrations) names each
// difference.
#include <gtest/gtest.h>

#include <string>

#include "bridge/contract.h"
#include "bridge/host_contract.h"
#include "bridge/permissions.h"
#include "bridge/testing/ui_loop.h"

namespace {

using hinto::Args;
using hinto::CommandResult;
using hinto::Json;

TEST(Contract, EveryFacilityOfTheTableIsPermitted) {
  for (std::string_view name : hinto::contract::kCommands) {
    if (hinto::is_facility_name(name)) {
      EXPECT_TRUE(hinto::facility_permitted(name)) << name;
    }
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
