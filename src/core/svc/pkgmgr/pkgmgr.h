#pragma once

// The service "pkgmgr": installs, removes, lists, searches and describes the packages of a
// catalogue compiled into the program, and remembers what is installed in "pkg/installed.json"
// of its install directory. A file package writes small text files into the virtual tree
// through "fshost"; an archive package downloads a .tar.gz whose SHA-256 the catalogue pins,
// checks it before anything is extracted, unpacks it beneath the install directory and puts
// its program folder on root's PATH.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "base/json.h"
#include "base/thread_annotations.h"
#include "core/svc/pkgmgr/ops.h"
#include "core/svc/proto.h"

namespace zelko::svc {

// One catalogue entry. An entry with an archive address is an archive package, and then pins
// the archive's SHA-256 (lower-case hex); `ArchiveRoot` names the archive's one top-level
// folder when it is not named like the package.
struct pkgDef {
    std::string Name;
    std::string Version;
    std::string Desc;
    std::string Size;                          // shown, never computed
    std::map<std::string, std::string> Files;  // virtual path → content
    std::vector<std::string> Deps;
    std::string ArchiveURL;
    std::string SHA256;
    std::string ArchiveRoot;
    std::string ExtractDir;  // below the install directory; empty: the directory itself

    bool IsArchive() const { return !ArchiveURL.empty(); }
    bool operator==(const pkgDef&) const = default;
};
ZELKO_JSON_FIELDS(pkgDef, (Name, "name"), (Version, "version"), (Desc, "desc"), (Size, "size"),
                  (Files, "files", OmitEmpty), (Deps, "deps", OmitEmpty),
                  (ArchiveURL, "archive_url", OmitEmpty), (SHA256, "sha256", OmitEmpty),
                  (ArchiveRoot, "archive_root", OmitEmpty), (ExtractDir, "extract_dir", OmitEmpty))

// One installed record: the catalogue entry as it was installed, and when.
struct installedPkg {
    pkgDef Def;
    std::string InstalledAt;  // RFC 3339, local time with its offset
    bool operator==(const installedPkg&) const = default;
};
ZELKO_JSON_FIELDS(installedPkg, (Def, Embed), (InstalledAt, "installed_at"))

// The sixteen packages of the catalogue, in name order.
std::vector<pkgDef> defaultRepo();

// How archive packages are fetched. Tests point the downloads folder at a scratch folder.
struct PkgFetchOptions {
    std::string downloadDir = "/tmp";  // "<dir>/<name>.tar.gz"
    base::Duration timeout = std::chrono::minutes(10);
    size_t maxArchiveBytes = size_t{512} << 20;
    std::string caFile;  // https trust in place of the built-in roots, when set
};

class PkgMgr final : public Service {
  public:
    // `host` reaches "fshost" and must outlive the service. An empty `installDir` persists
    // nothing and extracts archives into the downloads folder.
    PkgMgr(Caller* host, std::string installDir, std::vector<pkgDef> catalogue,
           PkgFetchOptions fetch);

    Msg Handle(Msg request) override;
    std::string Name() const override { return "pkgmgr"; }

    // "<install dir>/pkg/installed.json", or empty without an install directory.
    std::string ListPath() const;

  private:
    Msg install(const Msg& request);
    Msg remove(const Msg& request);
    Msg list();
    Msg search(const Msg& request);
    Msg info(const Msg& request);

    // The archive or file install of one entry; the archive's skipped-link count is added to
    // `skipped`.
    base::Result<void> installOne(const pkgDef& def, int64_t& skipped) REQUIRES(mu_);
    base::Result<int64_t> installArchive(const pkgDef& def) REQUIRES(mu_);
    void installFiles(const pkgDef& def) REQUIRES(mu_);
    void writePathLine(const std::string& binDir) REQUIRES(mu_);
    void record(const pkgDef& def) REQUIRES(mu_);
    base::Result<void> saveInstalled() REQUIRES(mu_);
    void loadInstalled() REQUIRES(mu_);
    // The folder an entry's archive lands in.
    std::string archiveDir(const pkgDef& def) const;

    mutable base::SharedMutex mu_;
    std::map<std::string, installedPkg> installed_ GUARDED_BY(mu_);
    const std::map<std::string, pkgDef> available_;
    Caller* const host_;
    const std::string installDir_;
    const PkgFetchOptions fetch_;
    int64_t lastSkipped_ GUARDED_BY(mu_) = 0;
};

// The service over the built-in catalogue, installing under `installDir` (the parent of the
// state directory; empty for none).
std::unique_ptr<Service> NewPkgMgr(Caller* host, std::string_view installDir);

// The program folder of an extracted archive: "<dir>/bin", else "<dir>/<root>/bin", when a
// folder; empty when neither is.
std::string findBinDir(std::string_view dir, std::string_view root);

}  // namespace zelko::svc
