#pragma once

// Ending a connection whose peer may still be sending.

#include <cstddef>
#include <limits>

#include "base/duration.h"

namespace zelko::base {

// Ends the connection `fd` after a reply sent before the request was read whole: the sending
// side is shut, and what the peer still sends is read and dropped until it closes, `bound`
// passes or `maxBytes` have been dropped, so that the close does not reset the connection and
// lose the reply in the peer's receive buffer. Nothing read is kept; the caller still closes
// `fd`.
void LingerClose(int fd, Duration bound, size_t maxBytes = std::numeric_limits<size_t>::max());

}  // namespace zelko::base
