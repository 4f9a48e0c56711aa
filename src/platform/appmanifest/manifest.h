#pragma once

// Application manifests: what describes one desktop application (its label, service name,
// window, the capabilities it uses and offers, its sandbox and the function that builds its
// window), and the process-wide registry the catalogue fills at start and the desktop, the
// isolation machinery and the compositor service read.
//
// Lock order: a registry's lock and its hook lock are never held together, and neither is
// held while a hook runs.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/thread_annotations.h"
#include "core/svc/component_mgr/ops.h"
#include "core/svc/proto.h"
#include "core/svc/sandbox_policy.h"

namespace zelko::wm {
class WM;
struct Window;
}  // namespace zelko::wm

namespace zelko::appmanifest {

// One application, as a plain value: the registry stores copies and hands out copies.
struct Manifest {
    std::string Name;  // launcher label, store card title and window title
    // Names the app's process, socket, surface files and component: a-z 0-9 _ - only, never
    // ending in "-<number>" (that is how instances of it are named).
    std::string Service;
    std::string Desc;      // one line on the store card
    std::string Category;  // may be empty
    std::string Realm;     // component realm; empty means "session"
    bool Isolate = false;  // runs in a child process of its own
    int W = 0, H = 0;      // initial content size; both above 0 when Isolate is set
    bool Animated = false;
    int AnimHz = 0;                    // ticks per second wanted; 0 or less: none given
    std::vector<svc::Capability> Use;  // for an isolated app, its service grants
    std::vector<svc::Capability> Expose;
    svc::SandboxPolicy Sandbox;
    // Builds the app's window; the window manager may be null.
    std::function<std::unique_ptr<wm::Window>(wm::WM*)> New;

    // Nothing when the manifest is sound, else InvalidArgument with the first fault found:
    // "manifest has no Name (the launcher entry would be blank)", or Name followed by
    // ": no Desc ...", ": no Service ...", ": service <s> ..." (the service name's fault),
    // ": no New ...", ": Isolate needs a window rect ..." or ": AnimHz without Animated ...".
    base::Result<void> Validate() const;
    // Realm, or "session" when it is empty.
    std::string realm() const;
    // The component record of one instance of the app; an empty instance name stands for
    // Service.
    svc::Component Component(std::string_view instance) const;
};

// One row of the catalogue.
struct Summary {
    std::string Name;
    std::string Service;
    std::string Desc;
    std::string Category;
    bool Isolate = false;
    // Running instances of an isolated app; 0 for the others.
    int64_t Running = 0;

    bool operator==(const Summary&) const = default;
};
ZELKO_JSON_FIELDS(Summary, (Name, "name"), (Service, "service"), (Desc, "desc"),
                  (Category, "category", OmitEmpty), (Isolate, "isolate"), (Running, "running"))

// The service an instance name belongs to: the text before the last "-" when what follows
// it is a decimal integer of 64 bits (terminal-2 gives terminal); otherwise the whole name
// (a-b, x- and -5 stay as they are).
std::string BaseService(std::string_view name);

// What the isolation package lends the registry; either member may be empty.
struct IsolationHooks {
    // Makes the service of an isolated app's child process: manifest `mf` found for the
    // instance name `inst`, reaching other services through `caller` (may be null), with the
    // argument the process was started with. Null when it cannot.
    using Builder = std::function<std::unique_ptr<svc::Service>(
        const Manifest& mf, std::string_view inst, svc::Caller* caller, std::string_view arg)>;
    // The running instances of `service` in this process.
    using Counter = std::function<int64_t(const std::string& service)>;

    Builder buildService;
    Counter running;
};

// The manifests of one process, in registration order. It only grows.
class Registry {
  public:
    Registry() = default;
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // Adds each manifest in order; one that fails Validate or repeats a registered Service
    // ("duplicate service name: <s>", AlreadyExists) is skipped and its error kept.
    void Register(std::vector<Manifest> manifests) EXCLUDES(mu_);
    // One row per manifest, in registration order; "running" asks the hooks outside the lock.
    std::vector<Summary> Catalog() const EXCLUDES(mu_, hookMu_);
    // The first manifest whose Name or Service equals `name` once all are lower-cased.
    std::optional<Manifest> Find(std::string_view name) const EXCLUDES(mu_);
    std::vector<Manifest> All() const EXCLUDES(mu_);
    // The manifest whose Service is exactly `name`, else the one of its base service (an
    // instance name such as terminal-2 finds terminal).
    std::optional<Manifest> Lookup(std::string_view name) const EXCLUDES(mu_);
    // The errors of the manifests not registered, in the order they arose.
    std::vector<base::Error> Errors() const EXCLUDES(mu_);

    // Replaces the hooks of the isolation package.
    void SetIsolationHooks(IsolationHooks hooks) EXCLUDES(hookMu_);
    // The builder a child process started for a name outside the service table asks: the
    // service of the isolated app that Lookup finds for `name` when it has Isolate and New,
    // made by the build hook; null otherwise, so nothing is built before manifests are
    // registered.
    std::unique_ptr<svc::Service> BuildApp(std::string_view name, svc::Caller* caller,
                                           std::string_view arg) const EXCLUDES(mu_, hookMu_);

  private:
    const Manifest* lookupLocked(std::string_view service) const REQUIRES_SHARED(mu_);

    mutable base::SharedMutex mu_;
    std::vector<Manifest> ordered_ GUARDED_BY(mu_);
    // Service to its index in ordered_.
    std::map<std::string, size_t, std::less<>> byService_ GUARDED_BY(mu_);
    std::vector<base::Error> errors_ GUARDED_BY(mu_);

    mutable base::Mutex hookMu_;
    IsolationHooks hooks_ GUARDED_BY(hookMu_);
};

// The registry of this process.
Registry& ProcessRegistry();

}  // namespace zelko::appmanifest
