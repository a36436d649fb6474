// The host's side of contracts/host.json: the command table must hold exactly the commands the
// table names, so a name written differently on either side stops the host at start-up (and the
// unit test) instead of failing one call at run time.
#pragma once

#include "base/result.h"
#include "bridge/command_table.h"

namespace hinto {

// Fails, naming every difference, when `table` registers a command contracts/host.json does not
// list or lacks one it lists (automation commands count only when `automation` is set).
Status check_contract(const CommandTable& table, bool automation);

}  // namespace hinto
