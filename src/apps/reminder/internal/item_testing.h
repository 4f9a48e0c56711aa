#pragma once

// Tests only: items printed in their file form when an expectation fails.

#include <ostream>

#include "apps/reminder/store.h"
#include "base/json.h"

namespace zelko::reminder {

inline void PrintTo(const Item& item, std::ostream* os) {
    *os << base::json::Marshal(item).value_or("(unencodable item)");
}

}  // namespace zelko::reminder
