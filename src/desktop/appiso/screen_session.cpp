// The broker's upstream caller, which puts an app's shell lines into a desktop shell session.

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "base/json.h"
#include "base/sync.h"
#include "base/thread_annotations.h"
#include "core/svc/svchost/ops.h"
#include "desktop/appiso/client.h"
#include "desktop/deskenv/deskenv.h"

namespace zelko::appiso::internal {

namespace {

// A shell line in its session form: the session the app named, else the screen's.
svc::Msg inSession(svc::Msg request) {
    svc::deskShellArg arg;
    const std::string_view data = request.Data.str();
    const size_t first = data.find_first_not_of(" \t\r\n");
    if (first != std::string_view::npos && data[first] == '{') {
        if (!base::json::Unmarshal(data, arg).ok()) return request;  // the host says why
    } else {
        std::string line;
        if (!base::json::Unmarshal(data, line).ok()) return request;
        arg.Line = std::move(line);
    }
    if (arg.Session.empty()) arg.Session = deskenv::ShellSession();
    return svc::request(request.Ordinal, arg);
}

class sessionCaller final : public svc::Caller {
  public:
    explicit sessionCaller(svc::Caller* up) : up_(up) {}
    svc::CallResult Call(std::string_view service, svc::Msg request) override {
        if (service == "svchost" && request.Ordinal == svc::ops::svchost::kShell) {
            request = inSession(std::move(request));
        }
        return up_->Call(service, std::move(request));
    }

  private:
    svc::Caller* const up_;
};

}  // namespace

svc::Caller* screenSessionCaller(svc::Caller* up) {
    if (up == nullptr) return nullptr;
    static base::Mutex mu;
    static auto* callers = new std::map<svc::Caller*, std::unique_ptr<sessionCaller>>;
    base::MutexLock lock(mu);
    std::unique_ptr<sessionCaller>& c = (*callers)[up];
    if (!c) c = std::make_unique<sessionCaller>(up);
    return c.get();
}

}  // namespace zelko::appiso::internal
