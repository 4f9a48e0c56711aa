// Where the update commands' files lie, the record of the last update, the trusted key and
// the download.

#include "platform/ota/updates.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/file.h"
#include "base/fmt.h"
#include "base/http.h"
#include "base/strconv.h"
#include "core/buildinfo/buildinfo.h"

#ifndef ZELKO_OTA_KEY
#define ZELKO_OTA_KEY ""
#endif

namespace zelko::ota {

using base::Error;
using base::ErrorCode;
using base::Result;

Places& CurrentPlaces() {
    static Places places = [] {
        Places p;
        p.BuiltinKey = ZELKO_OTA_KEY;
        return p;
    }();
    return places;
}

Record LoadRecord() {
    auto text = base::ReadRegularFile(CurrentPlaces().RecordFile());
    if (!text) return {};
    auto record = base::json::Unmarshal<Record>(*text);
    return record ? std::move(record).release_value() : Record{};
}

Result<void> SaveRecord(const Record& record) {
    std::string text = TRY(base::json::MarshalIndent(record, "", "  "));
    TRY(base::MkdirAll(CurrentPlaces().StateDir(), 0755));
    return base::WriteFileDurable(CurrentPlaces().RecordFile(), text, 0644);
}

Result<void> SaveApplied(const Manifest& applied, std::string_view url) {
    Record record{applied.Version,
                  applied.Channel,
                  std::string(url),
                  applied.Released,
                  base::Now(),
                  "apply",
                  {}};
    for (const auto& a : applied.Artifacts) record.Artifacts.push_back(a.Path);
    return SaveRecord(record);
}

Result<void> SaveRolledBack() {
    Record old = LoadRecord();
    return SaveRecord(
        {"(rolled back from " + (old.Version.empty() ? "(unknown)" : old.Version) + ")",
         "",
         old.URL,
         base::Time(),
         base::Now(),
         "rollback",
         {}});
}

Result<void> SaveSelfBuilt(std::string_view version, std::string_view src) {
    return SaveRecord({std::string(version),
                       std::string(buildinfo::Channel()),
                       "selfbuild:" + std::string(src),
                       base::Time(),
                       base::Now(),
                       "selfbuild",
                       {"boot/initramfs.gz"}});
}

namespace {

constexpr std::string_view kPinned = "pinned on this box";
constexpr std::string_view kBuiltIn = "built into this image";

}  // namespace

Result<TrustedKey> LoadTrustedKey() {
    const std::string path = CurrentPlaces().KeyFile();
    if (auto text = base::ReadRegularFile(path, 4096)) {
        if (auto key = DecodeKey(base::strconv::TrimSpace(*text)))
            return TrustedKey{*key, std::string(kPinned)};
        return Error::New(base::Sprintf("the pinned key at %s is corrupt — re-run `ota key`", path),
                          ErrorCode::Malformed);
    }
    if (auto key = DecodeKey(CurrentPlaces().BuiltinKey))
        return TrustedKey{*key, std::string(kBuiltIn)};
    return Error::New("this build has no usable fleet key — run `ota key <hex|url>`",
                      ErrorCode::NotFound);
}

std::optional<std::string> DecodeKey(std::string_view text) {
    auto bytes = base::HexDecode(text);
    if (!bytes || bytes->size() != base::crypto::kEd25519PublicKeySize) return std::nullopt;
    return std::move(bytes).release_value();
}

std::optional<std::string> PinnedKey() {
    auto text = base::ReadRegularFile(CurrentPlaces().KeyFile(), 4096);
    if (!text) return std::nullopt;
    return DecodeKey(base::strconv::TrimSpace(*text));
}

Result<void> PinKey(std::string_view text) {
    TRY(base::MkdirAll(CurrentPlaces().StateDir(), 0755));
    return base::WriteFileDurable(CurrentPlaces().KeyFile(), text, 0644);
}

Result<std::string> FetchKey(const std::string& url) {
    return std::string(base::strconv::TrimSpace(TRY(FetchURL(url, Scheme::HTTPSOnly))));
}

std::string KeyFingerprint(std::string_view key) {
    auto sum = base::crypto::Sha256(key);
    return "SHA256:" + base::Base64RawEncode(
                           std::string_view(reinterpret_cast<const char*>(sum.data()), sum.size()));
}

Result<std::string> FetchURL(const std::string& url, Scheme scheme) {
    base::http::ClientOptions options;
    options.timeout = std::chrono::seconds(300);
    options.maxBodyBytes = CurrentPlaces().MaxDownloadBytes;
    options.caPem = CurrentPlaces().CAPem;
    // The limit holds for the whole exchange, redirects included.
    const auto deadline = base::MonoNow() + options.timeout;
    std::string at = url;
    for (int hop = 0;; ++hop) {
        auto parsed = TRY(base::http::ParseURL(at));
        if (scheme == Scheme::HTTPSOnly && parsed.scheme != "https")
            return Error::New(base::Sprintf("%s: only https is trusted here", at),
                              ErrorCode::PermissionDenied);
        const auto left = deadline - base::MonoNow();
        if (left <= base::Duration::zero())
            return Error::New(base::Sprintf("GET %s: timed out", url), ErrorCode::Timeout);
        options.timeout = std::chrono::duration_cast<base::Duration>(left);
        auto res = TRY(base::http::Client(options).Get(at));
        bool redirect = res.status == 301 || res.status == 302 || res.status == 303 ||
                        res.status == 307 || res.status == 308;
        std::string location = res.Header("Location");
        if (redirect && !location.empty() && hop < 10) {
            if (location.starts_with("/"))
                location = parsed.scheme + "://" +
                           (parsed.host.find(':') != std::string::npos ? "[" + parsed.host + "]"
                                                                       : parsed.host) +
                           ":" + std::to_string(parsed.port) + location;
            at = location;
            continue;
        }
        if (res.status != 200)
            return Error::New(base::Sprintf("GET %s: %d %s", at, res.status, res.reason),
                              ErrorCode::Unavailable);
        return std::move(res.body);
    }
}

FileSize StatFile(BootFS& fs, std::string_view path) {
    auto size = fs.Stat(path);
    if (!size) return {};
    return {*size, true};
}

std::string FileHash(BootFS& fs, std::string_view path, int64_t size) {
    if (size > static_cast<int64_t>(kMaxBootFileBytes)) return "sha (skipped, >256MB)";
    auto bytes = fs.ReadFile(path);
    if (!bytes) return "sha unreadable";
    return "sha " + base::HexEncode(base::crypto::Sha256(*bytes)).substr(0, 12);
}

base::Time BootTime() {
    auto text = base::ReadRegularFile(CurrentPlaces().ProcUptime, 4096);
    if (!text) return {};
    char* end = nullptr;
    std::string first = text->substr(0, text->find(' '));
    double up = std::strtod(first.c_str(), &end);
    if (end == first.c_str() || up < 0) return {};
    return base::Now().Add(
        -std::chrono::duration_cast<base::Duration>(std::chrono::duration<double>(up)));
}

}  // namespace zelko::ota
