#pragma once

// The directory that holds the sockets of service children, the router and application
// brokers, and the surface files of isolated applications.

#include <string>
#include <string_view>

#include "base/error.h"

namespace zelko::svc {

// TMPDIR + "/zelko-svc", or "/tmp/zelko-svc" when TMPDIR is empty, made when missing. The
// directory is ours alone: it is created with mode 0700, and one that is a symlink, not a
// directory or owned by another user is refused (PermissionDenied, "svc: socket directory
// <path>: ..."); one of ours with a wider mode is narrowed to 0700.
base::Result<std::string> SockDir();

namespace internal {
// SockDir under the base directory `base` instead of TMPDIR.
base::Result<std::string> sockDirUnder(std::string_view base);
}  // namespace internal

}  // namespace zelko::svc
