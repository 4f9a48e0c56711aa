#pragma once

// Tests only: a service host that knows a few accounts and answers the desktop's login, its
// logout and the rights question of a login's session as PID 1's does, so that a window's
// login goes the desktop's own way (deskenv::LogInScreen, deskenv::MayChangeMachine).

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/sync.h"
#include "base/thread_annotations.h"
#include "core/svc/proto.h"
#include "core/svc/svchost/ops.h"
#include "desktop/deskenv/deskenv.h"

namespace zelko::deskenv::testing {

class DeskHost final : public svc::Caller {
  public:
    struct Account {
        std::string user, password;
        bool rootOrOwner = false;
    };
    explicit DeskHost(std::vector<Account> accounts) : accounts_(std::move(accounts)) {}

    svc::CallResult Call(std::string_view service, svc::Msg request) override {
        namespace ops = svc::ops::svchost;
        svc::Msg reply;
        reply.TxID = request.TxID;
        reply.Ordinal = request.Ordinal;
        base::MutexLock lock(mu_);
        if (service != "svchost") {
            reply.Err = "unexpected service";
        } else if (request.Ordinal == ops::kDeskLogin) {
            svc::deskLoginArg arg;
            (void)base::json::Unmarshal(request.Data.str(), arg);
            logins_.push_back(arg.User);
            reply.Err = "login incorrect";
            for (const Account& a : accounts_) {
                if (a.user != arg.User || a.password != arg.Pass) continue;
                const std::string token = "t" + std::to_string(++issued_);
                sessions_[token] = a.rootOrOwner;
                reply.Err.clear();
                reply.Data = base::json::RawJSON(base::json::Marshal(token).value_or(""));
            }
        } else if (request.Ordinal == ops::kDeskLogout) {
            std::string token;
            (void)base::json::Unmarshal(request.Data.str(), token);
            sessions_.erase(token);
        } else if (request.Ordinal == ops::kDeskRights) {
            std::string token;
            (void)base::json::Unmarshal(request.Data.str(), token);
            if (auto it = sessions_.find(token); it != sessions_.end()) {
                reply.Data = base::json::RawJSON(it->second ? "true" : "false");
            } else {
                reply.Err = std::string(ops::kNotLoggedIn);
            }
        } else {
            reply.Err = "unexpected call";
        }
        return {reply, std::nullopt};
    }

    // The names logins were asked for, in order.
    std::vector<std::string> Logins() {
        base::MutexLock lock(mu_);
        return logins_;
    }
    // The sessions open now.
    size_t Open() {
        base::MutexLock lock(mu_);
        return sessions_.size();
    }

  private:
    const std::vector<Account> accounts_;
    base::Mutex mu_;
    std::vector<std::string> logins_ GUARDED_BY(mu_);
    std::map<std::string, bool> sessions_ GUARDED_BY(mu_);
    int issued_ GUARDED_BY(mu_) = 0;
};

// For as long as it lives: a DeskHost with the machine's owner "ann" (password "pw-ann") and
// another account "bob" ("pw-bob") as the process's service caller, and nobody logged in on
// the screen; both are taken away again when it goes.
class NobodyLoggedIn {
  public:
    NobodyLoggedIn() {
        SetSvc(host);
        SetShellSession("");
    }
    ~NobodyLoggedIn() {
        SetShellSession("");
        SetSvc(nullptr);
    }
    NobodyLoggedIn(const NobodyLoggedIn&) = delete;
    NobodyLoggedIn& operator=(const NobodyLoggedIn&) = delete;

    const std::shared_ptr<DeskHost> host = std::make_shared<DeskHost>(
        std::vector<DeskHost::Account>{{"ann", "pw-ann", true}, {"bob", "pw-bob", false}});
};

}  // namespace zelko::deskenv::testing
