/*
 * Keeps the process's app manifests in registration order, with an index by service name, and
 * builds isolated apps through installed hooks. Register fills the list, the index and the error
 * list together under mu_, and lookups copy manifests out under its reader lock. The hooks have a
 * separate lock, hookMu_. Catalog and BuildApp copy the hook they need under it and call the copy
 * with neither lock held, so a slow hook blocks no other caller.
 */
#include <mutex>
#include <utility>

#include "base/unicode.h"
#include "platform/appmanifest/manifest.h"

namespace zelko::appmanifest {

void Registry::Register(std::vector<Manifest> manifests) {
    base::WriterLock lock(mu_);
    for (Manifest& m : manifests) {
        // A rejected manifest is recorded and skipped, so one bad entry does not stop the rest of
        // the batch.
        if (base::Result<void> sound = m.Validate(); !sound.ok()) {
            errors_.push_back(sound.error());
            continue;
        }
        // The first registration of a service wins.
        if (byService_.count(m.Service) != 0) {
            errors_.push_back(base::Error::New("duplicate service name: " + m.Service,
                                               base::ErrorCode::AlreadyExists));
            continue;
        }
        // The index is the size before the push, 0 for the first manifest. This must run before
        // the move below, which may empty m.Service. Positions are stored because growth of
        // ordered_ would invalidate pointers.
        byService_.emplace(m.Service, ordered_.size());
        ordered_.push_back(std::move(m));
    }
}

std::vector<Summary> Registry::Catalog() const {
    const std::vector<Manifest> all = All();
    IsolationHooks::Counter running;
    {
        base::MutexLock lock(hookMu_);
        running = hooks_.running;
    }
    std::vector<Summary> rows;
    rows.reserve(all.size());
    for (const Manifest& m : all) {
        // Without a running hook, or for an app that is not isolated, the count is 0.
        const int64_t n = m.Isolate && running ? running(m.Service) : 0;
        rows.push_back({m.Name, m.Service, m.Desc, m.Category, m.Isolate, n});
    }
    return rows;
}

std::optional<Manifest> Registry::Find(std::string_view name) const {
    const std::string want = base::unicode::ToLower(name);
    base::ReaderLock lock(mu_);
    for (const Manifest& m : ordered_)
        if (base::unicode::ToLower(m.Name) == want || base::unicode::ToLower(m.Service) == want)
            return m;
    return std::nullopt;
}

std::vector<Manifest> Registry::All() const {
    base::ReaderLock lock(mu_);
    return ordered_;
}

// The caller must hold mu_, and the pointer is good only while it does.
const Manifest* Registry::lookupLocked(std::string_view service) const {
    const auto it = byService_.find(service);
    return it == byService_.end() ? nullptr : &ordered_[it->second];
}

std::optional<Manifest> Registry::Lookup(std::string_view name) const {
    base::ReaderLock lock(mu_);
    const Manifest* m = lookupLocked(name);
    // The exact name takes precedence; its BaseService form is tried only when that misses.
    if (m == nullptr) m = lookupLocked(BaseService(name));
    if (m == nullptr) return std::nullopt;
    return *m;
}

std::vector<base::Error> Registry::Errors() const {
    base::ReaderLock lock(mu_);
    return errors_;
}

void Registry::SetIsolationHooks(IsolationHooks hooks) {
    base::MutexLock lock(hookMu_);
    hooks_ = std::move(hooks);
}

std::unique_ptr<svc::Service> Registry::BuildApp(std::string_view name, svc::Caller* caller,
                                                 std::string_view arg) const {
    const std::optional<Manifest> mf = Lookup(name);
    if (!mf || !mf->Isolate || !mf->New) return nullptr;
    IsolationHooks::Builder build;
    {
        base::MutexLock lock(hookMu_);
        build = hooks_.buildService;
    }
    return build ? build(*mf, name, caller, arg) : nullptr;
}

Registry& ProcessRegistry() {
    // Never destroyed: child builders and late readers may run during exit.
    static Registry* const registry = new Registry();
    return *registry;
}

}  // namespace zelko::appmanifest
