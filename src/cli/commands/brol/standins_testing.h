#pragma once

namespace zelko::commands::brol {
// False: the brolSnapshot stand-in records nothing, as a snapshot whose read failed.
extern bool standinSnapshotRecords;
}  // namespace zelko::commands::brol
