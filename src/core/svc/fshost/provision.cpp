#include "core/svc/fshost/provision.h"

#include <string>

#include "base/fmt.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "core/svc/accounts/passhash.h"
#include "core/svc/fshost/fshost.h"

namespace zelko::svc {

namespace {

using base::ErrorCode;

constexpr int64_t kOwnerID = 1000;

base::Error refusal(std::string text, ErrorCode code = ErrorCode::InvalidArgument) {
    return base::Error::New(std::move(text), code);
}

std::string profileOf(const std::string& name) {
    return "export PS1='$ '\n"
           "export PATH=/bin:/usr/bin\n"
           "export USER=" +
           name + "\nexport HOME=/home/" + name + "\n";
}

}  // namespace

base::Result<void> validateUsername(std::string_view name) {
    if (name.size() < 2 || name.size() > 32) {
        return refusal("username must be 2-32 characters");
    }
    if (name == "root") return refusal("choose a non-root owner name");
    bool first = true;
    while (!name.empty()) {
        auto d = base::utf8::DecodeRune(name);
        name.remove_prefix(static_cast<size_t>(d.size));
        // An invalid byte decodes as U+FFFD, which is neither a letter nor a digit.
        const bool letter = d.rune != base::utf8::kRuneError && base::unicode::IsLetter(d.rune);
        if (first && !letter) return refusal("username must start with a letter");
        first = false;
        if (!letter && !base::unicode::IsDigit(d.rune) && d.rune != U'_' && d.rune != U'-') {
            return refusal("username has invalid characters");
        }
    }
    return {};
}

base::Result<void> ProvisionOwner(SessionMgr& m, FsHost* host, std::string_view machineID,
                                  std::string_view rawName, std::string_view password,
                                  std::string_view confirm) {
    const std::string name(base::unicode::TrimSpace(rawName));
    TRY(validateUsername(name));
    if (password.size() < 4) return refusal("password must be at least 4 characters");
    if (confirm != password) return refusal("passwords do not match");
    if (machineID.empty()) return refusal("machine identity unavailable", ErrorCode::Unavailable);
    // A boot password still being stretched must not come back over the owner's set-up.
    m.awaitBootHashes();
    {
        base::WriterLock lock(m.mu_);
        if (!m.machineID_.empty() && m.machineID_ != machineID) {
            return refusal("state belongs to another device", ErrorCode::PermissionDenied);
        }
        // Once an owner with a password is bound here, nobody at the set-up screen may replace
        // it, nor reset its password by provisioning the same name again.
        if (!m.needsProvisioningLocked(machineID)) {
            return refusal(base::Sprintf("owner %q already provisioned", m.ownerUser_),
                           ErrorCode::AlreadyExists);
        }
        auto existing = m.users_.find(name);
        if (existing != m.users_.end() && !m.ownerUser_.empty() && m.ownerUser_ != name) {
            return refusal(base::Sprintf("user %q already exists", name), ErrorCode::AlreadyExists);
        }
        // A new owner never shares an id with another account (the template user has 1000).
        const int64_t id =
            existing != m.users_.end() ? existing->second.UID : m.freeUserIDLocked(kOwnerID);
        m.users_[name] = {
            name, id, id, "/home/" + name, "/bin/sh", {"users", "wheel"}, hashPass(password)};
        for (const char* tmpl : {"root", "user"}) {
            if (tmpl == name) continue;
            auto it = m.users_.find(tmpl);
            if (it != m.users_.end()) it->second.PassHash.clear();
        }
        m.templateHashes_.clear();
        m.machineID_ = std::string(machineID);
        m.ownerUser_ = name;
        m.currentUser_ = name;
        m.locked_ = false;
    }
    if (host) {
        const std::string home = "/home/" + name;
        TRY(host->EnsureDir(home));
        TRY(host->EnsureFile(home + "/.profile", profileOf(name)));
    }
    return {};
}

}  // namespace zelko::svc
