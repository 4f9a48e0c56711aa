/*
 * Checks one application manifest and turns it into the component record of one instance. Validate
 * runs a fixed chain of tests and stops at the first fault, and its service-name test uses
 * BaseService, so a name that BaseService would shorten cannot pass as a service of its own.
 * Component copies what the manifest holds without calling Validate.
 */
#include "platform/appmanifest/manifest.h"

#include <utility>

#include "base/strconv.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "core/svc/component_mgr/componentmgr.h"

namespace zelko::appmanifest {

namespace {

bool allowedInService(char32_t r) {
    return (r >= 'a' && r <= 'z') || (r >= '0' && r <= '9') || r == '_' || r == '-';
}

// Why `service` cannot name a process, or nothing.
std::optional<std::string> serviceFault(std::string_view service) {
    const std::string prefix = "service " + std::string(service);
    // Runs before the character check, so "Terminal" gets the lowercase message and not the one
    // about allowed characters.
    if (base::unicode::ToLower(service) != service)
        return prefix + " must be lowercase (it is a filename and an env value)";
    for (std::string_view rest = service; !rest.empty();) {
        const base::utf8::Decoded d = base::utf8::DecodeRune(rest);
        // Walks code points, not bytes, so a two-byte letter is refused as one rune.
        if (!allowedInService(d.rune))
            return prefix + " may only use a-z 0-9 _ - (it becomes a socket path)";
        rest.remove_prefix(static_cast<size_t>(d.size));
    }
    if (BaseService(service) != service)
        return prefix + " ends in -<number>, which is the instance-name namespace";
    return std::nullopt;
}

}  // namespace

std::string BaseService(std::string_view name) {
    // Cuts at the last dash only: "a-b-3" gives "a-b", and "t--3" gives "t-".
    const size_t dash = name.rfind('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == name.size())
        return std::string(name);
    // A number too large for 64 bits fails to parse and leaves the name whole.
    if (!base::strconv::ParseInt(name.substr(dash + 1), 10, 64).ok()) return std::string(name);
    return std::string(name.substr(0, dash));
}

base::Result<void> Manifest::Validate() const {
    if (Name.empty())
        return base::Error::New("manifest has no Name (the launcher entry would be blank)",
                                base::ErrorCode::InvalidArgument);
    // Puts Name before every later fault, which is why the empty Name is handled first.
    auto fault = [this](std::string_view what) {
        return base::Error::New(Name + ": " + std::string(what), base::ErrorCode::InvalidArgument);
    };
    if (Desc.empty()) return fault("no Desc (the Store card would be blank)");
    if (Service.empty())
        return fault("no Service (nothing to name its process, socket or component)");
    if (std::optional<std::string> why = serviceFault(Service)) return fault(*why);
    if (!New) return fault("no New (no window to open)");
    // The proxy window opens before the child answers, so its size cannot come from the app.
    if (Isolate && (W <= 0 || H <= 0))
        return fault("Isolate needs a window rect (W/H), the proxy opens before the app answers");
    if (AnimHz > 0 && !Animated)
        return fault(
            "AnimHz without Animated — the WM only ticks Animated windows, so the rate is a lie");
    return {};
}

std::string Manifest::realm() const {
    return Realm.empty() ? "session" : Realm;
}

svc::Component Manifest::Component(std::string_view instance) const {
    svc::Component c;
    // Only Name and URL follow the instance. Binary and the program argument keep Service, so
    // files-2 still runs /app/files with "init!files".
    c.Name = instance.empty() ? Service : std::string(instance);
    c.Realm = realm();
    c.URL = "zelko:///" + c.Realm + "/" + c.Name;
    c.Binary = (c.Realm == "core" ? "/svc/" : "/app/") + Service;
    c.State = "resolved";
    c.Manifest.Program = {Isolate ? "worker-proc" : svc::kInProcessRunner, "init!" + Service};
    c.Manifest.Use = Use;
    c.Manifest.Expose = Expose;
    c.Manifest.Sandbox = Sandbox;
    return c;
}

}  // namespace zelko::appmanifest
