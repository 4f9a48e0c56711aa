// The package manager. Install and remove hold the write lock from decoding to the reply,
// across the download, the extraction and every file-host call; list, search and info take
// the read lock. The file host never calls back, so the lock is never taken twice.

#include "core/svc/pkgmgr/pkgmgr.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <new>
#include <utility>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/file.h"
#include "base/fmt.h"
#include "base/http.h"
#include "base/strings.h"
#include "base/time.h"
#include "core/svc/fshost/client.h"
#include "core/svc/pkgmgr/ops.h"
#include "core/svc/rights.h"
#include "storage/tar/archive.h"

namespace zelko::svc {

namespace {

using base::Error;
using base::ErrorCode;
using base::Result;

// Read and written through the file host, like the packages' own files, and not by direct system
// calls.
constexpr std::string_view kProfile = "/root/.profile";

// Works on the text alone: "/etc/a" gives "/etc", "/a" gives "/", and a bare "a" gives ".".
std::string parentOf(std::string_view path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

// stat follows links, so a link to a folder counts; a missing path or any other failure counts as
// no folder.
bool isDir(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The name is copied before the definition is moved, so both the key and the stored Name keep
// their text. emplace leaves an existing key alone, so the first of two equal names wins.
std::map<std::string, pkgDef> byName(std::vector<pkgDef> catalogue) {
    std::map<std::string, pkgDef> out;
    for (pkgDef& def : catalogue) {
        std::string name = def.Name;
        out.emplace(std::move(name), std::move(def));
    }
    return out;
}

// The folder under the install directory that an archive package's payload is kept in: the
// archive's own top-level folder.
std::string payloadName(const pkgDef& def) {
    // For the toolchain this is "cmake-3.28.4-linux-x86_64"; an entry without an ArchiveRoot falls
    // back to the package name.
    return def.ArchiveRoot.empty() ? def.Name : def.ArchiveRoot;
}

// 1. Download: the archive file is made afresh (never through a link, readable by its owner
// only, since it waits there until it is checked) and the body streamed into it. The SHA-256
// of the bytes written comes back for the check against the catalogue's pin.
Result<std::string> downloadArchive(const pkgDef& def, const std::string& file,
                                    const PkgFetchOptions& fetch) {
    (void)base::MkdirAll(parentOf(file), 0755);
    (void)::unlink(file.c_str());
    // O_EXCL relies on the unlink above: an archive left by an earlier failed attempt would
    // otherwise make this open fail with EEXIST.
    base::Fd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return Error::FromErrno("create " + file, errno);
    base::http::ClientOptions options;
    options.timeout = fetch.timeout;
    options.maxBodyBytes = fetch.maxArchiveBytes;
    options.caFile = fetch.caFile;
    base::crypto::Sha256Hasher hash;
    base::http::Request req;
    req.url = def.ArchiveURL;
    // A streamed body is bounded by its sink: past the archive limit the download fails.
    uint64_t received = 0;
    // The size is added before the test, so the piece that crosses the limit is neither hashed nor
    // written. With a limit of 100 bytes and pieces of 60, the second brings the total to 120 and
    // ends the download.
    auto resp = base::http::Client(options).Do(req, [&](std::string_view piece) -> Result<bool> {
        received += piece.size();
        if (received > fetch.maxArchiveBytes)
            return Error::New(
                base::Sprintf("archive exceeds the limit of %d bytes", fetch.maxArchiveBytes),
                ErrorCode::OutOfRange);
        // Hashing the same pieces that go to the file spares a second read of the archive for the
        // digest check.
        hash.Update(piece);
        TRY(base::WriteAll(fd.get(), piece, file));
        return true;
    });
    if (!resp.ok()) return resp.error();
    // Do succeeds for any complete HTTP answer, so the status needs its own test; an error page
    // must not pass for an archive.
    if (resp->status != 200)
        return Error::New(base::Sprintf("HTTP %d %s", resp->status, resp->reason),
                          ErrorCode::Unavailable);
    return base::HexEncode(hash.Sum());
}

// The row of a catalogue entry or an installed record; installed is left to the caller.
PkgInfo infoOf(const pkgDef& def) {
    // Deps are not copied either: search and info add them, while list leaves them out. An archive
    // entry with no Files shows 0 here, unlike the -1 in the install reply.
    PkgInfo row;
    row.Name = def.Name;
    row.Version = def.Version;
    row.Desc = def.Desc;
    row.Size = def.Size;
    row.Files = static_cast<int64_t>(def.Files.size());
    return row;
}

// An empty list answers as the JSON null.
Msg nullReply(uint32_t op) {
    Msg m = okReply(op);
    m.Data = base::json::RawJSON("null");
    return m;
}

}  // namespace

// Tries dir/bin first and then dir/root/bin, so archives with and without a top-level folder both
// work. An empty result means neither exists, and callers test for that.
std::string findBinDir(std::string_view dir, std::string_view root) {
    const std::string direct = base::JoinPath(dir, "bin");
    if (isDir(direct)) return direct;
    const std::string nested = base::JoinPath(base::JoinPath(dir, root), "bin");
    if (!root.empty() && isDir(nested)) return nested;
    return {};
}

// The stored list is loaded in the body, once installDir_ and fetch_ are set, because
// loadInstalled reaches both through archiveDir. The host is not called during construction, only
// once requests touch files.
PkgMgr::PkgMgr(Caller* host, std::string installDir, std::vector<pkgDef> catalogue,
               PkgFetchOptions fetch)
    : available_(byName(std::move(catalogue))),
      host_(host),
      installDir_(std::move(installDir)),
      fetch_(std::move(fetch)) {
    base::WriterLock lock(mu_);
    loadInstalled();
}

std::unique_ptr<Service> NewPkgMgr(Caller* host, std::string_view installDir) {
    return std::make_unique<PkgMgr>(host, std::string(installDir), defaultRepo(),
                                    PkgFetchOptions{});
}

// An install directory of "/x" gives "/x/pkg/installed.json". An empty one gives an empty path,
// and the installed set then lives only as long as the manager.
std::string PkgMgr::ListPath() const {
    if (installDir_.empty()) return {};
    return base::JoinPath(base::JoinPath(installDir_, "pkg"), "installed.json");
}

// The folder is worked out again from the recorded definition by remove and loadInstalled, not
// stored as a path. Changing this rule would make loadInstalled miss the payloads of archive
// packages already on disk and drop them from the list.
std::string PkgMgr::archiveDir(const pkgDef& def) const {
    const std::string parent = installDir_.empty() ? fetch_.downloadDir : installDir_;
    return base::JoinPath(parent, def.ExtractDir);
}

// Only install and remove check the caller's rights, and they do so before the argument is decoded
// or the lock is taken. Exceptions from any operation end here as error replies, with the locks
// released on the way out.
Msg PkgMgr::Handle(Msg request) {
    try {
        switch (request.Ordinal) {
            case ops::pkgmgr::kInstall:
            case ops::pkgmgr::kRemove:
                // Packages are the machine's, for every account.
                if (auto refused = RefuseUnlessRootOrOwner()) return *refused;
                return request.Ordinal == ops::pkgmgr::kInstall ? install(request)
                                                                : remove(request);
            case ops::pkgmgr::kList:
                return list();
            case ops::pkgmgr::kSearch:
                return search(request);
            case ops::pkgmgr::kInfo:
                return info(request);
            default:
                return errorReply("unknown pkgmgr operation");
        }
    } catch (const std::bad_alloc&) {
        // This clause has to come before the next one, since bad_alloc is itself a std::exception.
        return errorReply("pkgmgr: out of memory");
    } catch (const std::exception& e) {
        return errorReply(std::string("pkgmgr: ") + e.what());
    }
}

Msg PkgMgr::install(const Msg& request) {
    PkgNameArg arg;
    if (auto bad = unmarshalArg(request.Data, arg)) return *bad;
    // One lock spans the check and the record, so two requests for the same name cannot both find
    // it absent and install it twice.
    base::WriterLock lock(mu_);
    if (installed_.count(arg.Name)) return errorReply("already installed: " + arg.Name);
    auto it = available_.find(arg.Name);
    if (it == available_.end()) return errorReply("package not found: " + arg.Name);
    const pkgDef& def = it->second;

    PkgInstallReply out;
    // Dependencies, one level deep, each recorded as soon as it is in.
    for (const std::string& dep : def.Deps) {
        // A dependency already present is left as it is, whatever its version, and is not listed
        // in DepsInstalled.
        if (installed_.count(dep)) continue;
        auto d = available_.find(dep);
        if (d == available_.end()) return errorReply("missing dependency: " + dep);
        // Links skipped in a dependency's archive are not counted in the reply, which speaks for
        // the requested package alone.
        int64_t ignored = 0;
        if (auto r = installOne(d->second, ignored); !r.ok())
            return errorReply("dependency install failed: " + dep + ": " + r.error().Message());
        // A dependency recorded here stays installed even if a later one or the package itself
        // then fails.
        record(d->second);
        out.DepsInstalled.push_back(dep);
    }

    // Cleared first because the count is stored below only when it is positive; without this, a
    // clean install would report the number from an earlier one.
    lastSkipped_ = 0;
    int64_t skipped = 0;
    if (auto r = installOne(def, skipped); !r.ok()) return errorReply(r.error().Message());
    if (skipped > 0) lastSkipped_ = skipped;
    // Recorded only after success, so a failed package stays absent and can be tried again.
    record(def);

    out.Name = def.Name;
    out.Version = def.Version;
    out.Files = def.IsArchive() ? -1 : static_cast<int64_t>(def.Files.size());
    out.InstallDir = installDir_;
    out.SkippedLinks = lastSkipped_;
    // The package is in by now, so failing to save the list is a warning and not an error. Without
    // an install directory every install answers with this warning.
    if (auto saved = saveInstalled(); saved.ok())
        out.Persisted = ListPath();
    else
        out.Warning = "installed, but not persisted: " + saved.error().Message();
    return reply(ops::pkgmgr::kInstall, out);
}

// Adds to skipped and does not reset it, so the caller must start it at zero. Only an archive
// package can fail here; TRY passes its error straight back.
Result<void> PkgMgr::installOne(const pkgDef& def, int64_t& skipped) {
    if (!def.IsArchive()) {
        installFiles(def);
        return {};
    }
    skipped += TRY(installArchive(def));
    return {};
}

// The parent folder is made before each file. Mkdir's result is dropped, so a folder that already
// exists does not stop the write.
void PkgMgr::installFiles(const pkgDef& def) {
    FsClient fs(*host_);
    for (const auto& [path, content] : def.Files) {
        (void)fs.Mkdir(parentOf(path));
        (void)fs.WriteFile(path, content, Append::No);
    }
}

// The archive install: download, the digest check, extraction, the program folder on PATH.
Result<int64_t> PkgMgr::installArchive(const pkgDef& def) {
    // The name is fixed per package, for example "cmake.tar.gz", so a retry replaces the earlier
    // file and does not pile up copies.
    const std::string file = base::JoinPath(fetch_.downloadDir, def.Name + ".tar.gz");
    auto sum = downloadArchive(def, file, fetch_);
    if (!sum.ok())
        return Error::WithCause(base::Sprintf("download %s: %v", def.Name, sum.error()),
                                sum.error());
    // 2. Nothing is extracted from an archive whose bytes are not the ones the catalogue
    // pins; such a file is not kept either.
    if (def.SHA256.empty() || base::strings::ToLowerASCII(def.SHA256) != *sum) {
        (void)::unlink(file.c_str());
        // A missing pin is told apart from a mismatch, because the cure differs: one needs a
        // catalogue entry completed, the other a different archive or pin.
        if (def.SHA256.empty())
            return Error::New("verify " + def.Name + ": the catalogue pins no sha-256",
                              ErrorCode::PermissionDenied);
        return Error::New(base::Sprintf("verify %s: sha-256 %s, the catalogue pins %s", def.Name,
                                        *sum, base::strings::ToLowerASCII(def.SHA256)),
                          ErrorCode::PermissionDenied);
    }
    // 3. Extraction beneath the archive folder.
    const std::string dest = archiveDir(def);
    if (auto made = base::MkdirAll(dest, 0755); !made.ok())
        return Error::WithCause(base::Sprintf("extract %s: %v", def.Name, made.error()),
                                made.error());
    // A failed extraction returns before PATH is changed and before install records the package.
    // An archive without a bin folder is no failure: it is installed and PATH stays as it was.
    tar::ExtractResult ex = tar::Extract(file, dest);
    if (ex.error)
        return Error::WithCause(base::Sprintf("extract %s: %v", def.Name, *ex.error), *ex.error);
    (void)::unlink(file.c_str());
    // 4. The program folder on root's PATH.
    if (std::string bin = findBinDir(dest, payloadName(def)); !bin.empty()) writePathLine(bin);
    return ex.skippedLinks;
}

// Looks for the exact line before adding it, so installing again into the same folder leaves the
// profile unchanged. Existing text is kept and the line goes at the end.
void PkgMgr::writePathLine(const std::string& binDir) {
    FsClient fs(*host_);
    // $PATH stays literal here and is expanded by the shell that reads the profile. The folder
    // comes last, so programs found earlier on PATH win over the package's.
    const std::string line = "export PATH=\"$PATH:" + binDir + "\"";
    auto read = fs.ReadFile(kProfile);
    std::string content = read.ok() ? *read : std::string();
    if (content.find(line) != std::string::npos) return;
    // Without this newline the export would be glued to a last line that lacks one.
    if (!content.empty() && content.back() != '\n') content += '\n';
    content += line + "\n";
    (void)fs.WriteFile(kProfile, content, Append::No);
}

// Keeps a copy of the definition, so list and remove work from what was installed and not from the
// catalogue. The caller must hold the write lock.
void PkgMgr::record(const pkgDef& def) {
    installed_[def.Name] = installedPkg{def, base::FormatRFC3339(base::Now())};
}

Msg PkgMgr::remove(const Msg& request) {
    PkgNameArg arg;
    if (auto bad = unmarshalArg(request.Data, arg)) return *bad;
    base::WriterLock lock(mu_);
    auto it = installed_.find(arg.Name);
    if (it == installed_.end()) return errorReply("not installed: " + arg.Name);
    FsClient fs(*host_);
    // Deletes the paths recorded at install, and just those; the folders made for them are left in
    // place.
    for (const auto& [path, content] : it->second.Def.Files) (void)fs.Remove(path);
    PkgRemoveReply out;
    out.Removed = arg.Name;
    // An archive's extracted files are not tracked one by one, so the payload stays and the reply
    // names its folder. This must be worked out before the erase below, which ends the life of the
    // record.
    if (it->second.Def.IsArchive() && !installDir_.empty())
        out.PayloadLeft = base::JoinPath(archiveDir(it->second.Def), payloadName(it->second.Def));
    installed_.erase(it);
    if (auto saved = saveInstalled(); !saved.ok())
        out.Warning = "removed, but the install DB was not updated: " + saved.error().Message();
    return reply(ops::pkgmgr::kRemove, out);
}

Msg PkgMgr::list() {
    base::ReaderLock lock(mu_);
    std::vector<PkgInfo> rows;
    for (const auto& [name, rec] : installed_) {
        PkgInfo row = infoOf(rec.Def);
        // A stored record may lack its own name; the map key is then used, so that the row can
        // still be identified.
        if (row.Name.empty()) row.Name = name;
        row.Installed = true;
        row.InstalledAt = rec.InstalledAt;
        rows.push_back(std::move(row));
    }
    if (rows.empty()) return nullReply(ops::pkgmgr::kList);
    return reply(ops::pkgmgr::kList, rows);
}

Msg PkgMgr::search(const Msg& request) {
    std::string query;
    // A request without data leaves the query empty, and an empty query matches the whole
    // catalogue.
    if (!request.Data.empty()) (void)base::json::Unmarshal(request.Data.str(), query);
    const std::string q = base::strings::ToLowerASCII(query);
    base::ReaderLock lock(mu_);
    std::vector<PkgInfo> rows;
    for (const auto& [name, def] : available_) {
        // The name is compared with the query as typed, the description without regard to case:
        // "JSON" finds jq through "Command-line JSON processor", though not through its name.
        if (!query.empty() && name.find(query) == std::string::npos &&
            base::strings::ToLowerASCII(def.Desc).find(q) == std::string::npos)
            continue;
        PkgInfo row = infoOf(def);
        row.Installed = installed_.count(name) > 0;
        row.Deps = def.Deps;
        rows.push_back(std::move(row));
    }
    if (rows.empty()) return nullReply(ops::pkgmgr::kSearch);
    return reply(ops::pkgmgr::kSearch, rows);
}

// Answers from the catalogue and takes only the installed state and time from the record. A
// package that is installed but no longer in the catalogue is therefore shown by list and refused
// here.
Msg PkgMgr::info(const Msg& request) {
    std::string name;
    if (auto bad = unmarshalArg(request.Data, name)) return *bad;
    base::ReaderLock lock(mu_);
    auto it = available_.find(name);
    if (it == available_.end()) return errorReply("package not found: " + name);
    PkgInfo row = infoOf(it->second);
    row.Deps = it->second.Deps;
    if (auto rec = installed_.find(name); rec != installed_.end()) {
        row.Installed = true;
        row.InstalledAt = rec->second.InstalledAt;
    }
    return reply(ops::pkgmgr::kInfo, row);
}

// Writes the whole map each time, so the file is a full list and not a log of changes. Callers
// hold the write lock, which keeps the map still while it is turned into text.
Result<void> PkgMgr::saveInstalled() {
    if (installDir_.empty()) return Error::New("no install dir: nothing to persist to");
    TRY(base::MkdirAll(base::JoinPath(installDir_, "pkg"), 0755));
    const std::string text = TRY(base::json::MarshalIndent(installed_, "", "  "));
    return base::WriteFileDurable(ListPath(), text, 0644);
}

// Without an install directory, a readable file or valid JSON, the manager simply starts with
// nothing installed.
void PkgMgr::loadInstalled() {
    if (installDir_.empty()) return;
    auto text = base::ReadFile(ListPath());
    if (!text.ok()) return;
    // The optional lets a null entry decode as empty, so the loop can pass over it without losing
    // the rest of the list.
    std::map<std::string, std::optional<installedPkg>> stored;
    if (!base::json::Unmarshal(*text, stored).ok()) return;
    for (auto& [name, rec] : stored) {
        if (name.empty() || !rec) continue;
        if (rec->Def.IsArchive()) {
            // An archive package whose payload has gone is no longer installed.
            const std::string dir = archiveDir(rec->Def);
            // Either a program folder or the payload folder itself is enough to keep the record,
            // so a payload without a bin folder still counts. File packages are taken from the
            // list without a look at the disk.
            if (findBinDir(dir, payloadName(rec->Def)).empty() &&
                !isDir(base::JoinPath(dir, payloadName(rec->Def))))
                continue;
        }
        installed_[name] = std::move(*rec);
    }
}

}  // namespace zelko::svc
