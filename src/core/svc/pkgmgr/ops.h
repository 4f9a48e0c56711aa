#pragma once

// The operation numbers of "pkgmgr", the package manager, and the records they carry; the
// service and its clients name them here. Install and Remove answer kNotRootOrOwner to a
// caller that may not change the machine.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace zelko::svc {

namespace ops::pkgmgr {

inline constexpr uint32_t kInstall = 700;  // {"name"}: the package and its dependencies
inline constexpr uint32_t kRemove = 701;   // {"name"}
inline constexpr uint32_t kList = 702;     // what is installed
inline constexpr uint32_t kSearch = 703;   // the query as a JSON string
inline constexpr uint32_t kInfo = 704;     // the name as a JSON string

// The operations that change nothing, which a read-only grant lets through.
inline constexpr std::array<uint32_t, 3> kReads = {kList, kSearch, kInfo};

}  // namespace ops::pkgmgr

// The catalogue's compiler toolchain: the package name, which is also the driver program the
// shell looks for in a package's program folder.
inline constexpr std::string_view kToolchainPackage = "cmake";

// One row of the list, search and info replies.
struct PkgInfo {
    std::string Name;
    std::string Version;
    std::string Desc;
    std::string Size;
    bool Installed = false;
    std::string InstalledAt;
    std::vector<std::string> Deps;
    int64_t Files = 0;
    bool operator==(const PkgInfo&) const = default;
};
ZELKO_JSON_FIELDS(PkgInfo, (Name, "name"), (Version, "version"), (Desc, "desc"), (Size, "size"),
                  (Installed, "installed"), (InstalledAt, "installed_at", OmitEmpty),
                  (Deps, "deps", OmitEmpty), (Files, "files"))

// The argument of install and remove.
struct PkgNameArg {
    std::string Name;
};
ZELKO_JSON_FIELDS(PkgNameArg, (Name, "name"))

// The reply of install: Files is -1 for an archive package; Persisted or Warning tells
// whether the installed list was written.
struct PkgInstallReply {
    std::string Name;
    std::string Version;
    int64_t Files = 0;
    std::vector<std::string> DepsInstalled;
    std::string InstallDir;
    std::string Persisted;
    std::string Warning;
    int64_t SkippedLinks = 0;
};
ZELKO_JSON_FIELDS(PkgInstallReply, (Name, "name"), (Version, "version"), (Files, "files"),
                  (DepsInstalled, "deps_installed", EmptyAsNull), (InstallDir, "install_dir"),
                  (Persisted, "persisted", OmitEmpty), (Warning, "warning", OmitEmpty),
                  (SkippedLinks, "skipped_links", OmitEmpty))

// The reply of remove; PayloadLeft names the folder an archive package leaves on disk.
struct PkgRemoveReply {
    std::string Removed;
    std::string Warning;
    std::string PayloadLeft;
};
ZELKO_JSON_FIELDS(PkgRemoveReply, (Removed, "removed"), (Warning, "warning", OmitEmpty),
                  (PayloadLeft, "payload_left", OmitEmpty))

}  // namespace zelko::svc
