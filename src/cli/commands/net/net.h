#pragma once

// The network commands (ifconfig, ping, route, netstat, nslookup, hostname, dhcp, nc, proxy)
// and the radios (wifi, conn, bt).

#include <cstdint>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/io.h"
#include "base/linereader.h"
#include "cli/commands/command.h"

namespace zelko::commands::net {

// The registry's rows of the network commands, in the order the help lists them.
std::vector<Command> Rows();

// A byte count in powers of 1024: "1023B", "1.0K", "1024.0K", "1.0M", "1.0G".
std::string fmtBytes(int64_t n);
// The target of ping without an argument: ZELKO_PING_TARGET, else a public resolver's address.
std::string defaultPingTarget();
// Copies the peer's bytes to `out` on a task of its own while `input`'s lines go to the peer;
// ends when the peer ends, or after the input ends (closing the sending half first when
// `halfClose` and `tcp`) when the peer then ends.
void ncTransfer(const base::Fd& conn, base::LineReader& input, base::Writer& out, bool halfClose,
                bool tcp);

}  // namespace zelko::commands::net
