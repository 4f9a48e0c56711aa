#include "apps/dezaru/dezaru.h"

#include "base/strconv.h"
#include "core/svc/fshost/client.h"
#include "desktop/deskenv/deskenv.h"

namespace zelko::dezaru {

std::string LoadKey() {
    const auto caller = deskenv::Svc();
    if (caller == nullptr) return "";
    svc::FsClient fs(*caller);
    auto key = fs.ReadFile(kKeyFile);
    if (key.ok()) return std::string(base::strconv::TrimSpace(key.value()));
    // The key is missing either way; the folder only gives the user a place to put it, so
    // whether it could be made changes nothing here.
    [[maybe_unused]] const bool made = fs.Mkdir(kKeyDir).ok();
    return "";
}

// FIXME: the streamed request to the Messages API. Until it lands nothing is sent, so the
// stop flag, the prompt, the turns and the callback have nothing to act on.
Reply Converse(const base::CancelToken*, std::string_view apiKey, std::string_view,
               const std::vector<Turn>&, const TextFn&) {
    if (base::strconv::TrimSpace(apiKey).empty()) return {"", base::Error::New("no API key")};
    return {"", base::Error::New("the model client is not available in this build")};
}

}  // namespace zelko::dezaru
