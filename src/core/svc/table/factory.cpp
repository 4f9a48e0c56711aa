#include "core/svc/table/factory.h"

#include <string>
#include <unordered_map>

#include "core/svc/containerd/containerd.h"
#include "core/svc/crond/crond.h"
#include "core/svc/dbd/dbd.h"
#include "core/svc/devmgr/devmgr.h"
#include "core/svc/fshost/fshost.h"
#include "core/svc/gitd/gitd.h"
#include "core/svc/httpd/httpd.h"
#include "core/svc/morv/morv.h"
#include "core/svc/netstack/netstack.h"
#include "core/svc/pkgmgr/pkgmgr.h"
#include "core/svc/table/placeholders.h"
#include "core/svc/proxyd/proxysvc.h"
#include "core/svc/socketd/socketmgr.h"
#include "core/svc/sshd/sshd.h"
#include "core/svc/traced/tracer.h"
#include "core/svc/weatherd/weatherd.h"

namespace zelko::svc {

namespace {

using CompositorBuilder = std::function<std::unique_ptr<Service>(Caller*, std::string_view)>;
using AppBuilder =
    std::function<std::unique_ptr<Service>(std::string_view, Caller*, std::string_view)>;
using Builder = std::unique_ptr<Service> (*)(Caller*, std::string_view);

// Installed once at start, before any service is built; read without a lock.
CompositorBuilder& compositorBuilder() {
    static CompositorBuilder builder;
    return builder;
}

AppBuilder& appBuilder() {
    static AppBuilder builder;
    return builder;
}

// The names the factory builds itself. "compositor" is here too, so it never reaches the
// application builder.
const std::unordered_map<std::string_view, Builder>& table() {
    static const std::unordered_map<std::string_view, Builder> builders = {
        {"dbd", [](Caller*, std::string_view arg) { return NewDBD(arg); }},
        {"gitd", [](Caller*, std::string_view arg) { return NewGitd(arg); }},
        {"morv", [](Caller*, std::string_view arg) { return NewMorv(arg); }},
        {"sshd", [](Caller* c, std::string_view arg) { return NewSSHDService(c, arg); }},
        {"crond", [](Caller*, std::string_view) { return NewCronD(); }},
        {"httpd", [](Caller* c, std::string_view) { return NewHTTPD(c); }},
        {"pkgmgr", [](Caller* c, std::string_view arg) { return NewPkgMgr(c, arg); }},
        {"proxyd", [](Caller*, std::string_view) { return NewProxySvc(); }},
        {"traced", [](Caller*, std::string_view) { return NewTracer(); }},
        {"devmgr", [](Caller*, std::string_view) { return NewDevMgr(); }},
        {"fshost", [](Caller* c, std::string_view arg) { return NewFsHostIsolated(arg, c); }},
        {"socketd", [](Caller*, std::string_view) { return NewSocketMgr(); }},
        // A child never acts as init, so its netstack changes only its own record of the name.
        {"netstack", [](Caller*, std::string_view) { return NewNetStack({}); }},
        {"weatherd", [](Caller*, std::string_view) { return NewWeatherD(); }},
        {"compositor",
         [](Caller* c, std::string_view arg) -> std::unique_ptr<Service> {
             const CompositorBuilder& build = compositorBuilder();
             return build ? build(c, arg) : nullptr;
         }},
        {"containerd", [](Caller*, std::string_view) { return NewContainerMgr(); }},
    };
    return builders;
}

}  // namespace

std::unique_ptr<Service> BuildService(std::string_view name, Caller* caller, std::string_view arg) {
    const auto& builders = table();
    if (auto it = builders.find(name); it != builders.end()) return it->second(caller, arg);
    const AppBuilder& build = appBuilder();
    return build ? build(name, caller, arg) : nullptr;
}

bool Isolatable(std::string_view name) {
    return BuildService(name, nullptr, "") != nullptr;
}

void RegisterCompositorBuilder(
    std::function<std::unique_ptr<Service>(Caller*, std::string_view)> builder) {
    compositorBuilder() = std::move(builder);
}

void RegisterAppBuilder(
    std::function<std::unique_ptr<Service>(std::string_view name, Caller*, std::string_view)>
        builder) {
    appBuilder() = std::move(builder);
}

}  // namespace zelko::svc
