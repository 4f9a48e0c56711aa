// The JSON file routines over the file host: a file's text is operation ReadFile with the
// path, a write is operation WriteFile replacing the whole file.

#include "apps/nuvel/internal/fsio.h"

#include <memory>
#include <string>

#include "core/svc/fshost/client.h"
#include "desktop/deskenv/deskenv.h"

namespace zelko::nuvel::internal {

std::optional<std::string> nuvelFsReadText(std::string_view path) {
    const std::shared_ptr<svc::Caller> caller = deskenv::Svc();
    if (!caller) return std::nullopt;
    auto text = svc::FsClient(*caller).ReadFile(path);
    if (!text.ok() || text.value().empty()) return std::nullopt;
    return std::move(text).release_value();
}

base::Result<void> writeSettingsFile(svc::Caller& caller, std::string_view path,
                                     std::string_view text) {
    // The system keeps no folder for the browsers' settings: the first write makes it.
    return svc::FsClient(caller).ReplaceMakingFolder(path, text, svc::Content::Text);
}

void nuvelFsWriteText(std::string_view path, std::string_view text) {
    const std::shared_ptr<svc::Caller> caller = deskenv::Svc();
    if (!caller) return;
    // Not examined: a refused write leaves the callers' lists in memory, where they live
    // until the window closes.
    const base::Result<void> written = writeSettingsFile(*caller, path, text);
    static_cast<void>(written);
}

}  // namespace zelko::nuvel::internal
