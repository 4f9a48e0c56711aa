#pragma once

// What the package's files share: the weather handler for Rows() (svcadmin.cpp), and the
// memory column the tests check.

#include <cstdint>
#include <string>

#include "cli/commands/command.h"

namespace zelko::commands::admin::internal {

// weather.cpp
void cmdWeather(CommandContext& ctx);
// productcmd.cpp
void cmdProduct(CommandContext& ctx);

// svcadmin.cpp: a KiB count as systemctl status shows it: "512K", "1.6M", "3.0G".
std::string formatKB(int64_t kib);

}  // namespace zelko::commands::admin::internal
