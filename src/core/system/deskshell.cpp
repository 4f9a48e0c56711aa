// The desktop terminal's shell after a graphical login: a shell of the logged-in user's own,
// never PID 1's console shell, so a line typed in the desktop runs with that user's rights.
#include <memory>
#include <string>

#include "base/thread_annotations.h"
#include "core/system/internal.h"

namespace zelko::system::internal {

namespace {

// Graphical logins are throttled apart from the console's and each SSH peer's.
constexpr std::string_view kLoginSource = "desktop";

// One user's shell; lines from several terminal windows take turns.
class deskShell {
  public:
    explicit deskShell(std::unique_ptr<shell::Shell> sh) : shell_(std::move(sh)) {}
    std::string Exec(std::string_view line) {
        base::MutexLock lock(mu_);
        return shell_->Exec(line);
    }

  private:
    base::Mutex mu_;
    std::unique_ptr<shell::Shell> shell_ GUARDED_BY(mu_);
};

}  // namespace

bool desktopPasswordOK(svc::SessionMgr& sessions, std::string_view user, std::string_view pass) {
    return sessions.CheckPassword(user, pass, kLoginSource).has_value();
}

base::Result<svc::SvcHost::ShellHook> deskLogin(bootState& st, std::string_view user,
                                                std::string_view pass) {
    svc::SessionMgr* sessions = st.sessMgr();
    if (sessions == nullptr || st.host == nullptr || st.k == nullptr)
        return notAvailable("desktop login");
    if (!desktopPasswordOK(*sessions, user, pass))
        return base::Error::New("login incorrect", base::ErrorCode::PermissionDenied);
    auto sh = std::make_shared<deskShell>(newLoginShell(*st.k, st.rootProc, *st.host, *sessions,
                                                        st.fsHost(), st.stateDir,
                                                        boot::String(st.profile), user));
    return svc::SvcHost::ShellHook([sh](std::string_view line) { return sh->Exec(line); });
}

}  // namespace zelko::system::internal
