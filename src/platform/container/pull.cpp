/*
 * Downloads an image over the registry HTTP API and turns it into one directory tree in the store.
 * PullImage gets a token, fetches the tag's manifest, swaps an index for its linux/amd64 manifest,
 * then hands each layer to pullLayer, which downloads, verifies and extracts it. All requests go
 * through get, which follows redirects. Layers land in a ".partial" directory that is renamed into
 * place at the end, so a failed download or extraction leaves the earlier image as it was. A
 * process-wide set of busy directories keeps two pulls from sharing one partial directory.
 */
#include "platform/container/pull.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/file.h"
#include "base/fmt.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/thread_annotations.h"
#include "core/svc/broker.h"
#include "platform/container/extract.h"
#include "platform/container/reference.h"
#include "platform/container/store.h"

namespace zelko::container {

namespace {

using base::Error;
using base::Result;
namespace http = base::http;

constexpr auto kExchangeLimit = std::chrono::seconds(300);
// Token and manifest documents; real indexes are a few tens of kilobytes.
constexpr size_t kDocumentLimit = 4 << 20;
// Ten redirects are followed, which makes at most eleven requests; a redirect in the eleventh
// reply is an error.
constexpr int kMaxRedirects = 10;

struct ociPlatform {
    std::string OS;
    std::string Architecture;
};
ZELKO_JSON_FIELDS(ociPlatform, (OS, "os"), (Architecture, "architecture"))

struct ociDescriptor {
    std::string MediaType;
    std::string Digest;
    // Stays 0 when the document gives no size, and pullLayer then accepts no bytes of the body.
    int64_t Size = 0;
    ociPlatform Platform;  // entries of an index only
};
ZELKO_JSON_FIELDS(ociDescriptor, (MediaType, "mediaType"), (Digest, "digest"), (Size, "size"),
                  (Platform, "platform"))

struct ociManifest {
    std::string MediaType;
    std::vector<ociDescriptor> Layers;
    ociDescriptor Config;
    // A non-empty list is what makes PullImage treat the document as an index; the media type is
    // not consulted.
    std::vector<ociDescriptor> Manifests;
};
ZELKO_JSON_FIELDS(ociManifest, (MediaType, "mediaType"), (Layers, "layers"), (Config, "config"),
                  (Manifests, "manifests"))

struct tokenReply {
    std::string Token;
    std::string AccessToken;
};
ZELKO_JSON_FIELDS(tokenReply, (Token, "token"), (AccessToken, "access_token"))

std::string envOr(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    // A variable that is set but empty counts as unset.
    return v && *v ? std::string(v) : std::string(fallback);
}

// For progress lines and error texts: twelve hex digits without the algorithm prefix. A shorter
// digest is returned whole, since substr stops at the end.
std::string shortDigest(std::string_view digest) {
    if (digest.starts_with("sha256:")) digest.remove_prefix(7);
    return std::string(digest.substr(0, 12));
}

// Gives the same "sha256:<hex>" form that descriptors use, so a computed digest can be compared
// with a declared one as plain text.
std::string sha256Text(const base::crypto::Sha256Digest& sum) {
    return "sha256:" + base::HexEncode(std::span<const uint8_t>(sum.data(), sum.size()));
}

// The twelve characters kept include the seven of "sha256:", so each side shows five hex digits,
// as in "sha256:aaaaa".
Error mismatch(const std::string& got, const std::string& want) {
    return Error::New(
        base::Sprintf("digest mismatch: got %s want %s", got.substr(0, 12), want.substr(0, 12)),
        base::ErrorCode::Malformed);
}

// Where a Location header leads from `from`.
Result<std::string> redirectTarget(const std::string& from, const std::string& location) {
    if (location.starts_with("http://") || location.starts_with("https://")) return location;
    const http::URL u = TRY(http::ParseURL(from));
    const bool ipv6 = u.host.find(':') != std::string::npos;
    // An IPv6 host needs its brackets back, or its colons would run into the port. The port is
    // always written out, even when it is the scheme's default.
    std::string origin =
        u.scheme + "://" + (ipv6 ? "[" + u.host + "]" : u.host) + ":" + std::to_string(u.port);
    if (location.starts_with("/")) return origin + location;
    // The query goes first, because a "/" inside it would otherwise be taken for the last one of
    // the path.
    const std::string path = u.target.substr(0, u.target.find('?'));
    // A relative location replaces the last path segment: from "/a/b?x=1", "c" leads to "/a/c".
    return origin + path.substr(0, path.rfind('/') + 1) + location;
}

// One GET, following redirects as an ordinary client does; the Authorization header stays
// behind when a redirect leads to another host.
Result<http::Response> get(const http::Client& client, std::string url, http::Headers headers,
                           const http::BodySink* sink = nullptr) {
    for (int hop = 0;; ++hop) {
        http::Request req;
        req.url = url;
        // The loop's own copy of the headers is sent, so an Authorization header removed at one
        // hop stays away for the rest, even if a later redirect leads back to the first host.
        req.headers = headers;
        http::Response resp = TRY(sink ? client.Do(req, *sink) : client.Do(req));
        const bool redirect = resp.status == 301 || resp.status == 302 || resp.status == 303 ||
                              resp.status == 307 || resp.status == 308;
        const std::string location = resp.Header("Location");
        // A redirect status without a Location is handed back like any other reply; the callers
        // then reject it because it is not 200.
        if (!redirect || location.empty()) return resp;
        if (hop == kMaxRedirects)
            return Error::New(base::Sprintf("stopped after %d redirects", kMaxRedirects));
        const std::string next = TRY(redirectTarget(url, location));
        if (TRY(http::ParseURL(next)).host != TRY(http::ParseURL(url)).host) {
            std::erase_if(headers, [](const auto& h) {
                return base::strings::EqualFoldASCII(h.first, "authorization");
            });
        }
        // The next relative Location is resolved against this hop's URL, not against the one the
        // caller asked for.
        url = next;
    }
}

// Works on a copy of the registry's options, so the size limit covers tokens and manifests while
// layer downloads keep the limits of r.http.
http::Client documentClient(const Registry& r) {
    http::ClientOptions options = r.http;
    options.maxBodyBytes = kDocumentLimit;
    return http::Client(std::move(options));
}

Result<std::string> pullToken(const Registry& r, const std::string& repository) {
    // The escaped repository turns "library/alpine" into "library%2Falpine" inside the scope.
    const std::string url =
        base::Sprintf("%s?service=%s&scope=repository:%s:pull", r.tokenURL,
                      http::QueryEscape(r.service), http::QueryEscape(repository));
    const http::Response resp = TRY(get(documentClient(r), url, {}));
    if (resp.status != 200) return Error::New(base::Sprintf("token status %d", resp.status));
    tokenReply t;
    TRY(base::json::Unmarshal(resp.body, t));
    // "token" wins when both fields are present. With neither, the result is an empty string and
    // not an error, and the requests that follow carry a bearer header with no token.
    return t.Token.empty() ? t.AccessToken : t.Token;
}

// The manifest and the bytes it was read from.
struct fetched {
    ociManifest manifest;
    // Kept exactly as received: a digest covers these bytes, and writing the parsed manifest out
    // again need not reproduce them.
    std::string body;
};

// `reference` is a tag or a digest. Nothing is compared with a digest here; the caller that asked
// by digest does that with the returned body.
Result<fetched> fetchManifest(const Registry& r, const std::string& repository,
                              const std::string& reference, const std::string& token) {
    const std::string url =
        base::Sprintf("%s/v2/%s/manifests/%s", r.apiBase, repository, reference);
    const http::Response resp = TRY(
        get(documentClient(r), url,
            {{"Authorization", "Bearer " + token}, {"Accept", std::string(svc::kRegistryAccept)}}));
    if (resp.status != 200) return Error::New(base::Sprintf("status %d", resp.status));
    fetched f;
    f.body = resp.body;
    TRY(base::json::Unmarshal(f.body, f.manifest));
    return f;
}

// Removes the temporary file of one layer when the layer is done, whatever happened.
struct blobFile {
    // Runs on every return of pullLayer. An empty path means this object owns no file. The name is
    // removed while the descriptor is still open, which POSIX allows.
    ~blobFile() {
        if (!path.empty()) (void)::unlink(path.c_str());
    }
    base::Fd fd;
    std::string path;
};

// Downloads one layer, verifies it and extracts it over what the earlier layers left in `dest`.
// Nothing reaches `dest` before the whole blob has matched its digest, which is why the blob goes
// through a temporary file instead of straight into the extractor.
Result<void> pullLayer(const Registry& r, const std::string& repository, const ociDescriptor& layer,
                       const std::string& token, const std::string& imagesDir,
                       const std::string& dest) {
    // 2. The temporary file, with a name nobody else draws.
    blobFile blob;
    const std::string random = TRY(base::crypto::RandomBytes(8));
    blob.path = imagesDir + "/.blob-" + base::HexEncode(random);
    // O_EXCL makes an existing name an error instead of a shared file, and O_RDWR lets the same
    // descriptor read the blob back after the download.
    blob.fd.reset(::open(blob.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!blob.fd.valid()) {
        // Saved first, because building the message below may change errno.
        const int err = errno;
        // The open failed, so any file of that name belongs to someone else and the destructor
        // must not unlink it.
        blob.path.clear();
        return Error::FromErrno("create " + imagesDir + "/.blob-" + base::HexEncode(random), err);
    }

    // 1 and 3. The body streams into the file and the hash in one pass, no further than the
    // descriptor's size.
    base::crypto::Sha256Hasher hash;
    // A negative size becomes 0; cast directly, it would turn into a huge allowance.
    uint64_t left = layer.Size > 0 ? static_cast<uint64_t>(layer.Size) : 0;
    std::optional<Error> writeFailed;
    http::BodySink sink = [&](std::string_view chunk) -> Result<bool> {
        // Cuts the chunk to what the descriptor still allows: with 30 bytes left, a chunk of 100
        // is cut to 30, `left` falls to 0 and the sink returns false to end the transfer.
        chunk = chunk.substr(0, std::min<uint64_t>(chunk.size(), left));
        if (auto w = base::WriteAll(blob.fd.get(), chunk, blob.path); !w.ok()) {
            writeFailed = w.error();
            return w.error();
        }
        hash.Update(chunk);
        left -= chunk.size();
        return left > 0;
    };
    http::ClientOptions options = r.http;
    const std::string url = base::Sprintf("%s/v2/%s/blobs/%s", r.apiBase, repository, layer.Digest);
    auto resp = get(http::Client(options), url, {{"Authorization", "Bearer " + token}}, &sink);
    if (!resp.ok()) {
        // A transport failure before the body is returned as is; one while reading it, or a
        // failed write, is the download's.
        if (writeFailed || left < static_cast<uint64_t>(std::max<int64_t>(layer.Size, 0)))
            return Error::Wrap("download", resp.error());
        return resp.error();
    }
    // The sink may already have taken in the body of an error reply. Checking the status before
    // the digest reports such a reply as "blob status 404" and not as a mismatch.
    if (resp->status != 200) return Error::New(base::Sprintf("blob status %d", resp->status));

    // 4. The digest decides.
    const std::string got = sha256Text(hash.Sum());
    // A body that ended early is caught here too, since its hash covers fewer bytes.
    if (got != layer.Digest) return mismatch(got, layer.Digest);

    // 5. Back to the start, through the decompressor into the tree.
    if (::lseek(blob.fd.get(), 0, SEEK_SET) != 0)
        return Error::FromErrno("seek " + blob.path, errno);
    unsigned char magic[2] = {0, 0};
    const ssize_t n = ::read(blob.fd.get(), magic, sizeof magic);
    // These two bytes start every gzip stream. A failed read and a file shorter than two bytes
    // give the same error as a wrong header.
    if (n != 2 || magic[0] != 0x1f || magic[1] != 0x8b)
        return Error::Wrap("gzip", Error::New("invalid header", base::ErrorCode::Malformed));
    // The check consumed two bytes, and the extractor needs the stream from its start.
    if (::lseek(blob.fd.get(), 0, SEEK_SET) != 0)
        return Error::FromErrno("seek " + blob.path, errno);
    return ExtractLayer(blob.fd.get(), dest);
}

// A path that does not exist is no error, so this also serves a first pull, which has nothing to
// remove.
Result<void> removeAll(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec) return Error::New(base::Sprintf("remove %s: %s", path, ec.message()));
    return {};
}

// One pull per image directory at a time: two pulls of a reference would share a partial
// directory.
class busyDirs {
  public:
    void acquire(const std::string& dir) EXCLUDES(mu_) {
        // The wait below is a loop because a release of some other directory wakes this thread as
        // well.
        base::MutexLock lock(mu_);
        while (busy_.count(dir)) cv_.Wait(mu_);
        busy_.insert(dir);
    }
    void release(const std::string& dir) EXCLUDES(mu_) {
        base::MutexLock lock(mu_);
        busy_.erase(dir);
        // One condition variable serves all directories, so waking a single waiter could pick one
        // whose directory is still busy while the right one sleeps on.
        cv_.NotifyAll();
    }

  private:
    base::Mutex mu_;
    base::CondVar cv_;
    std::set<std::string> busy_ GUARDED_BY(mu_);
};

// One set for the whole process; pulls in another process are not held back by it.
busyDirs& pulling() {
    static busyDirs dirs;
    return dirs;
}

// Holds a directory for the length of a scope, so each early return of PullImage frees it. Copying
// is deleted because a second destructor would release the directory while the first holder still
// uses it.
struct busyGuard {
    explicit busyGuard(std::string d) : dir(std::move(d)) { pulling().acquire(dir); }
    ~busyGuard() { pulling().release(dir); }
    busyGuard(const busyGuard&) = delete;
    busyGuard& operator=(const busyGuard&) = delete;
    const std::string dir;
};

}  // namespace

Registry RegistryFromEnv() {
    Registry r;
    r.tokenURL = envOr("ZELKO_REGISTRY_TOKEN_URL", "https://auth.docker.io/token");
    r.service = envOr("ZELKO_REGISTRY_SERVICE", "registry.docker.io");
    // Request paths are appended as "/v2/...", so trailing slashes are taken off below to avoid a
    // double one.
    r.apiBase = envOr("ZELKO_REGISTRY_URL", "https://registry-1.docker.io");
    while (r.apiBase.ends_with("/")) r.apiBase.pop_back();
    r.http.timeout = kExchangeLimit;
    return r;
}

Result<void> PullImage(const Registry& registry, std::string_view storeRoot, std::string_view ref,
                       const PullProgress& progress) {
    auto report = [&](std::string_view line) {
        if (progress) progress(line);
    };
    // 1. The name and tag, checked before either becomes a path.
    const Reference r = TRY(ParseReference(ref));
    const std::string dest = TRY(ImageRootfs(storeRoot, ref));
    // 2. The store.
    TRY(EnsureStore(storeRoot));
    // 3. The token.
    auto token = pullToken(registry, r.repository);
    if (!token.ok()) return Error::Wrap("auth", token.error());
    // 4 and 5. The manifest of the tag.
    report("resolving manifest…");
    auto top = fetchManifest(registry, r.repository, r.tag, *token);
    if (!top.ok()) return Error::Wrap("manifest", top.error());
    ociManifest manifest = std::move(top->manifest);
    // 6. An index names one manifest per platform; only linux/amd64 is taken.
    if (!manifest.Manifests.empty()) {
        // The first entry with both fields right wins. Other platform fields, such as a variant,
        // are not read.
        const ociDescriptor* pick = nullptr;
        for (const ociDescriptor& m : manifest.Manifests) {
            if (m.Platform.OS == "linux" && m.Platform.Architecture == "amd64") {
                pick = &m;
                break;
            }
        }
        if (pick == nullptr) return Error::New(base::Sprintf("no linux/amd64 image in %s", ref));
        // A copy, because `pick` points into `manifest`, which is overwritten at the end of this
        // block.
        const std::string digest = pick->Digest;
        auto platform = fetchManifest(registry, r.repository, digest, *token);
        if (!platform.ok()) return Error::Wrap("platform manifest", platform.error());
        // The index names this manifest by digest, so its raw bytes must hash to that value. The
        // manifest fetched by tag has no such value to be held against.
        const std::string got = sha256Text(base::crypto::Sha256(platform->body));
        if (got != digest) return Error::Wrap("platform manifest", mismatch(got, digest));
        // If the chosen document were itself an index, it would have no layers and fail the check
        // below; indexes are resolved one level deep.
        manifest = std::move(platform->manifest);
    }
    // 7.
    if (manifest.Layers.empty()) return Error::New("manifest has no layers");

    // 8. The partial directory, one pull of it at a time.
    busyGuard busy(dest);
    // Any leftover of an interrupted pull is deleted next, or its files would mix with the new
    // layers.
    const std::string partial = dest + ".partial";
    TRY(removeAll(partial));
    TRY(base::MkdirAll(partial, 0755));
    // 9. The layers, lowest first.
    const std::string imagesDir = std::string(storeRoot) + "/images";
    const size_t count = manifest.Layers.size();
    // Order matters: a later layer overwrites and deletes files of the ones below it.
    for (size_t i = 0; i < count; ++i) {
        const ociDescriptor& layer = manifest.Layers[i];
        // Whole kilobytes, rounded down, so a layer under 1024 bytes shows as 0 KB.
        report(base::Sprintf("layer %d/%d %s (%d KB)", i + 1, count, shortDigest(layer.Digest),
                             layer.Size / 1024));
        if (auto l = pullLayer(registry, r.repository, layer, *token, imagesDir, partial);
            !l.ok()) {
            (void)removeAll(partial);
            return Error::Wrap("layer " + shortDigest(layer.Digest), l.error());
        }
    }
    // 10. The new tree replaces the old one only now.
    TRY(removeAll(dest));
    // rename does not replace a directory that has entries, hence the removal just above. Both
    // names share a parent directory, so this moves no file data.
    if (::rename(partial.c_str(), dest.c_str()) != 0)
        return Error::FromErrno(base::Sprintf("rename %s %s", partial, dest), errno);
    report("done");
    return {};
}

}  // namespace zelko::container
