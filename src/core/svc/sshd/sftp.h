#pragma once

// The SFTP (version 3) subsystem of the SSH server: one session per channel, confined to the
// logged-in account's home directory.

#include <string>

#include "base/error.h"
#include "base/io.h"

namespace zelko::svc {

// Who a session serves and what it may see.
struct SFTPAccount {
    std::string user;
    std::string home;  // the real directory that is the session's root
};

// Serves SFTP v3 on one channel until the client closes it; `account` confines what it sees:
// "/" and "/home/<user>" are both `account.home`, and no path, "..", or symbolic link leads
// out of it (a link that would, any absolute one included, is refused as permission denied).
// Paths in replies are the account's view, the home being "/". Returns success at the end of
// input (clean or abrupt), else the error that ended the session (a bad packet length, a
// short packet, a failed reply write). Every open file is closed on the way out.
base::Result<void> ServeSFTP(base::Reader& in, base::Writer& out, const SFTPAccount& account);

}  // namespace zelko::svc
