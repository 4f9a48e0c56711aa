#pragma once

// The typed client of "svchost", PID 1's service host, for the operations other packages
// call; each a Result whose error text is the host's refusal word for word.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/svc/proto.h"
#include "core/svc/svchost/ops.h"

namespace zelko::svc {

class SvcHostClient {
  public:
    // `caller` must outlive the client.
    explicit SvcHostClient(Caller& caller) : caller_(caller) {}

    // Every registered name, sorted, "svchost" included.
    base::Result<std::vector<std::string>> List();
    // The last `lines` lines of PID 1's kernel log.
    base::Result<std::string> KernelLog(uint64_t lines);
    // Marks `service` as stopping, so that its supervisor does not start it again when it
    // ends.
    base::Result<void> MarkStopping(std::string_view service);
    // What PID 1's shell prints for `line`.
    base::Result<std::string> Shell(std::string_view line);
    // Asks PID 1 to restart (Reboot) or power off (Halt) the machine a quarter of a second
    // after it replies. A request that is not delivered fails with "cannot reach pid1: " and
    // the cause; PID 1's refusal comes back word for word.
    base::Result<void> Reboot();
    base::Result<void> Halt();
    // Creates the owner account `user` and binds the saved state to this machine; fails as
    // Reboot does.
    base::Result<void> Provision(std::string_view user, std::string_view pass);
    // Opens a desktop shell session for `user`, who logged in on the screen with `pass`;
    // gives its token. PID 1's refusal ("login incorrect", "too many desktop sessions")
    // comes back word for word.
    base::Result<std::string> DeskLogin(std::string_view user, std::string_view pass);
    // Ends the session of `token`; a token of no session is not an error.
    base::Result<void> DeskLogout(std::string_view token);
    // What the shell of the session `token` prints for `line`. A token of no live session
    // fails with code PermissionDenied and the text kNotLoggedIn (NotLoggedIn tells it).
    base::Result<std::string> DeskShell(std::string_view token, std::string_view line);
    // Whether the login of the session `token` may change the machine, by the shell's rule
    // (root or the machine's owner). A token of no live session fails as DeskShell does.
    base::Result<bool> DeskMayChange(std::string_view token);

  private:
    Caller& caller_;
};

// Whether `err` is, or wraps, DeskShell's refusal of a token that names no live session.
bool NotLoggedIn(const base::Error& err);

}  // namespace zelko::svc
