#pragma once

// The typed client of "sessionmgr": one method per operation, each a Result whose error text
// is the session manager's refusal word for word (a result that does not decode: code
// Malformed).

#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/svc/accounts/ops.h"
#include "core/svc/proto.h"

namespace zelko::svc {

class SessionClient {
  public:
    // `caller` must outlive the client.
    explicit SessionClient(Caller& caller) : caller_(caller) {}

    // The logged-in account, its hash left out.
    base::Result<UserInfo> WhoAmI();
    base::Result<std::vector<UserInfo>> ListUsers();
    base::Result<void> AddUser(std::string_view name, std::string_view pass);
    base::Result<void> ChangePassword(std::string_view user, std::string_view oldPass,
                                      std::string_view newPass);
    // The account that `user` and `pass` log in as.
    base::Result<UserInfo> LogIn(std::string_view user, std::string_view pass);
    base::Result<void> Lock();
    // The account when `pass` is right, with no login and no unlock as a side effect.
    base::Result<UserInfo> CheckPassword(std::string_view user, std::string_view pass,
                                         std::string_view from = {});

  private:
    Caller& caller_;
};

}  // namespace zelko::svc
