// Downloads: a navigation whose response is not a page stores the body as a file in the
// download folder through the file host ("fshost"), records it in the download list (unless
// the browser is private) and reports on the status line.
//
// The stored name always stays inside the download folder: it is one path element with no
// control characters, never "." or "..", and it never replaces a file already there.

#include <string>
#include <utility>
#include <vector>

#include "apps/nuvel/internal/browser.h"
#include "apps/nuvel/internal/fsio.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "base/time.h"
#include "core/svc/fshost/client.h"
#include "core/svc/proto.h"
#include "desktop/deskenv/deskenv.h"
#include "web/fetch/fetch.h"

namespace zelko::nuvel::internal {

namespace {

// The text after the last "/" once trailing "/" characters are dropped.
std::string lastElement(std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    const size_t slash = s.rfind('/');
    return std::string(slash == std::string_view::npos ? s : s.substr(slash + 1));
}

}  // namespace

contentDisposition parseContentDisposition(std::string_view value) {
    contentDisposition d;
    if (value.empty()) return d;
    std::vector<std::string_view> pieces;
    for (size_t start = 0;;) {
        const size_t semi = value.find(';', start);
        pieces.push_back(value.substr(start, semi == std::string_view::npos ? semi : semi - start));
        if (semi == std::string_view::npos) break;
        start = semi + 1;
    }
    d.type = std::string(base::strconv::TrimSpace(pieces[0]));
    for (size_t i = 1; i < pieces.size(); ++i) {
        const std::string_view piece = pieces[i];
        const size_t eq = piece.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string name =
            base::strings::ToLowerASCII(base::strconv::TrimSpace(piece.substr(0, eq)));
        std::string_view v = base::strconv::TrimSpace(piece.substr(eq + 1));
        while (!v.empty() && v.front() == '"') v.remove_prefix(1);
        while (!v.empty() && v.back() == '"') v.remove_suffix(1);
        d.params[name] = std::string(v);
    }
    return d;
}

std::string downloadFilename(std::string_view finalURL, std::string_view disposition) {
    const contentDisposition d = parseContentDisposition(disposition);
    const auto it = d.params.find("filename");
    std::string name;
    if (it != d.params.end() && !it->second.empty()) {
        name = lastElement(it->second);
    } else {
        name = lastElement(finalURL);
        name = name.substr(0, name.find_first_of("?#"));
    }
    // A control character or NUL in a file name confuses every listing and some file systems
    // end the name there: each becomes "_".
    for (char& c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) c = '_';
    }
    if (name.empty() || name == "." || name == ".." || name == "/") return "download";
    return name;
}

bool fsWriteFileBinary(const std::string& path, std::string_view bytes) {
    const std::shared_ptr<svc::Caller> caller = deskenv::Svc();
    if (!caller) return false;
    // A fresh system has no download folder: the first download makes it.
    return svc::FsClient(*caller).ReplaceMakingFolder(path, bytes, svc::Content::Binary).ok();
}

void addDownload(nuvelDownload d) {
    // A missing or unreadable list starts afresh.
    std::vector<nuvelDownload> list;
    nuvelFsRead(kDownloadList, list);
    list.push_back(std::move(d));
    if (list.size() > kMaxDownloads)
        list.erase(list.begin(),
                   list.begin() + static_cast<ptrdiff_t>(list.size() - kMaxDownloads));
    // A list that cannot be written leaves the download itself as it is.
    nuvelFsWrite(kDownloadList, list);
}

std::string nowStamp() {
    return base::Format(base::Now(), base::LocalZone(), "2006-01-02 15:04:05");
}

void browserApp::downloadResponse(const fetch::Response& resp) {
    std::string name = downloadFilename(resp.FinalURL, resp.Get("Content-Disposition"));
    const std::shared_ptr<svc::Caller> caller = deskenv::Svc();
    bool ok = false;
    // A body cut short is not the file the server sent: nothing is written and the download
    // is reported as failed.
    if (caller && !resp.Truncated) {
        // A file already in the folder is never replaced: the first free numbered name is
        // taken instead.
        const std::string unique = fetch::NumberedName(name, [&](const std::string& n) {
            return svc::FsClient(*caller).Stat(std::string(kDownloadFolder) + n).ok();
        });
        if (!unique.empty()) {
            name = unique;
            ok = fsWriteFileBinary(std::string(kDownloadFolder) + name, resp.Body);
        }
    }
    const std::string path = std::string(kDownloadFolder) + name;
    // A private tab leaves no trace on disk but the file the user asked for: its downloads
    // are not added to the list.
    if (!isPrivate)
        addDownload(nuvelDownload{name, path, resp.FinalURL, static_cast<int64_t>(resp.Body.size()),
                                  nowStamp(), ok});
    status = (ok ? "Downloaded: " : "download failed: ") + name;
}

}  // namespace zelko::nuvel::internal
