// The power commands (reboot, shutdown) and the update command (ota status, key, apply,
// rollback). Every one is for root or the machine's owner, and every failure sets status 1.

#include "cli/shell/otacmd.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/file.h"
#include "base/fmt.h"
#include "base/http.h"
#include "cli/shell/shell.h"
#include "core/buildinfo/buildinfo.h"
#include "core/svc/svchost/client.h"

#ifndef ZELKO_OTA_KEY
#define ZELKO_OTA_KEY ""
#endif

namespace zelko::shell {

using base::Error;
using base::ErrorCode;
using base::Result;

OTAPlaces& otaPlaces() {
    static OTAPlaces places = [] {
        OTAPlaces p;
        p.BuiltinKey = ZELKO_OTA_KEY;
        return p;
    }();
    return places;
}

otaState loadOTAState() {
    auto text = base::ReadRegularFile(otaPlaces().RecordFile());
    if (!text) return {};
    auto state = base::json::Unmarshal<otaState>(*text);
    return state ? std::move(state).release_value() : otaState{};
}

Result<void> saveOTAState(const otaState& state) {
    std::string text = TRY(base::json::MarshalIndent(state, "", "  "));
    TRY(base::MkdirAll(otaPlaces().StateDir(), 0755));
    return base::WriteFileDurable(otaPlaces().RecordFile(), text, 0644);
}

namespace {

std::string trimmed(std::string_view s) {
    auto notSpace = [](char c) { return !std::isspace(static_cast<unsigned char>(c)); };
    auto b = std::find_if(s.begin(), s.end(), notSpace);
    auto e = std::find_if(s.rbegin(), s.rend(), notSpace).base();
    return b < e ? std::string(b, e) : std::string();
}

// 32 bytes from 64 hex digits, or nothing.
std::optional<std::string> decodeKey(std::string_view text) {
    auto bytes = base::HexDecode(text);
    if (!bytes || bytes->size() != base::crypto::kEd25519PublicKeySize) return std::nullopt;
    return std::move(bytes).release_value();
}

constexpr std::string_view kPinned = "pinned on this box";
constexpr std::string_view kBuiltIn = "built into this image";

}  // namespace

Result<OTAKey> loadOTAKey() {
    const std::string path = otaPlaces().KeyFile();
    if (auto text = base::ReadRegularFile(path, 4096)) {
        if (auto key = decodeKey(trimmed(*text))) return OTAKey{*key, std::string(kPinned)};
        return Error::New(base::Sprintf("the pinned key at %s is corrupt — re-run `ota key`", path),
                          ErrorCode::Malformed);
    }
    if (auto key = decodeKey(otaPlaces().BuiltinKey)) return OTAKey{*key, std::string(kBuiltIn)};
    return Error::New("this build has no usable fleet key — run `ota key <hex|url>`",
                      ErrorCode::NotFound);
}

std::string keyFingerprint(std::string_view key) {
    auto sum = base::crypto::Sha256(key);
    return "SHA256:" + base::Base64RawEncode(
                           std::string_view(reinterpret_cast<const char*>(sum.data()), sum.size()));
}

Result<std::string> otaFetch(const std::string& url, Scheme scheme) {
    base::http::ClientOptions options;
    options.timeout = std::chrono::seconds(300);
    options.maxBodyBytes = otaPlaces().MaxDownloadBytes;
    options.caPem = otaPlaces().CAPem;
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

ESPFileSize espSize(ota::BootFS& fs, std::string_view path) {
    auto size = fs.Stat(path);
    if (!size) return {};
    return {*size, true};
}

std::string espHash(ota::BootFS& fs, std::string_view path, int64_t size) {
    if (size > static_cast<int64_t>(kMaxBootFileBytes)) return "sha (skipped, >256MB)";
    auto bytes = fs.ReadFile(path);
    if (!bytes) return "sha unreadable";
    return "sha " + base::HexEncode(base::crypto::Sha256(*bytes)).substr(0, 12);
}

base::Time machineBootTime() {
    auto text = base::ReadRegularFile(otaPlaces().ProcUptime, 4096);
    if (!text) return {};
    char* end = nullptr;
    std::string first = text->substr(0, text->find(' '));
    double up = std::strtod(first.c_str(), &end);
    if (end == first.c_str() || up < 0) return {};
    return base::Now().Add(
        -std::chrono::duration_cast<base::Duration>(std::chrono::duration<double>(up)));
}

// --- The power commands -------------------------------------------------------------------

void Shell::cmdReboot(const std::vector<std::string>&) {
    if (!requireRootOrOwner("reboot")) return;
    if (power_.reboot) return power_.reboot();
    powerViaPID1(PowerAction::Reboot);
}

void Shell::cmdShutdown(const std::vector<std::string>&) {
    if (!requireRootOrOwner(currentCommand().empty() ? "shutdown" : currentCommand())) return;
    if (power_.halt) return power_.halt();
    powerViaPID1(PowerAction::Halt);
}

void Shell::powerViaPID1(PowerAction action) {
    const std::string name = action == PowerAction::Reboot ? "reboot" : "shutdown";
    svc::SvcHostClient client(host_);
    auto res = action == PowerAction::Reboot ? client.Reboot() : client.Halt();
    if (!res) {
        printf("%s: %s\n", name, res.error().Message());
        lastExit_ = 1;
        return;
    }
    printf("%s: accepted by pid1 — this session ends now\n", name);
}

// --- ota ----------------------------------------------------------------------------------

namespace {

constexpr std::string_view kUsage =
    "usage: ota status [disk] | ota key <hex-pubkey> | ota apply <url> [disk] | ota rollback "
    "[disk]";

// "2026-12-27 06:50:00" in the time's own zone.
std::string appliedText(base::Time t) {
    auto c = base::Civil(t);
    return base::Sprintf("%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute,
                         c.second);
}

}  // namespace

void Shell::cmdOTA(const std::vector<std::string>& args) {
    if (!requireRootOrOwner("ota")) return;
    auto fail = [this](std::string_view line) {
        println(line);
        lastExit_ = 1;
    };
    if (args.empty()) return fail(kUsage);
    const std::string& sub = args[0];
    auto diskArg = [&](size_t i) { return args.size() > i ? args[i] : defaultDisk(); };

    if (sub == "status") return otaStatus(diskArg(1));

    if (sub == "key") {
        if (args.size() != 2)
            return fail("usage: ota key <hex-ed25519-pubkey> | ota key <url-to-.pub>");
        std::string text = args[1];
        if (text.starts_with("http://"))
            return fail("ota: a key is trusted only over https: " + text);
        if (text.starts_with("https://")) {
            auto body = otaFetch(text, Scheme::HTTPSOnly);
            if (!body) return fail("ota: fetch key: " + body.error().Message());
            text = trimmed(*body);
        }
        auto key = decodeKey(text);
        if (!key) return fail("ota: key must be 64 hex chars (ed25519 public key)");
        printf("ota: key fingerprint %s\n", keyFingerprint(*key));
        auto pinnedText = base::ReadRegularFile(otaPlaces().KeyFile(), 4096);
        std::optional<std::string> pinned;
        if (pinnedText) pinned = decodeKey(trimmed(*pinnedText));
        if (pinned && *pinned == *key) {
            println("ota: this key is already trusted");
            return;
        }
        if (pinned) {
            printf("ota: this replaces the pinned key %s\n", keyFingerprint(*pinned));
            if (!Interactive() || scanner() == nullptr)
                return fail("ota: not replacing the pinned key without a yes at the terminal");
            print("ota: replace it? [y/N] ");
            auto answer = scanner()->ReadLine();
            std::string a = answer ? trimmed(*answer) : "";
            if (a != "y" && a != "Y" && a != "yes") return fail("ota: key left as it was");
        }
        if (auto r = base::MkdirAll(otaPlaces().StateDir(), 0755); !r)
            return fail("ota: " + r.error().Message());
        if (auto r = base::WriteFileDurable(otaPlaces().KeyFile(), text, 0644); !r)
            return fail("ota: " + r.error().Message());
        println("ota: fleet key trusted");
        return;
    }

    if (sub == "apply") {
        if (args.size() < 2) return fail("usage: ota apply <base-url> [disk]");
        const std::string& url = args[1];
        auto key = loadOTAKey();
        if (!key) return fail("ota: " + key.error().Message());
        printf("ota: verifying with the fleet key %s\n", key->Source);
        auto esp = openESP(diskArg(2), ESPAccess::ReadWrite, otaPlaces().ESP);
        if (!esp) return fail("ota: " + esp.error().Message());
        // Downloads of up to 256 MiB each: every one is named as it starts.
        auto fetch = [this](const std::string& u) {
            printf("ota: fetching %s\n", u);
            return otaFetch(u);
        };
        auto res = ota::Apply((*esp)->fs(), fetch, url, key->Bytes);
        if (res.Err) return fail("ota: " + res.Err->Message());
        printf("ota: %s (%s) staged and swapped — reboot to run it\n", res.Applied.Version,
               res.Applied.Channel);
        println("ota: previous image kept; `ota rollback` undoes this");
        otaState state{res.Applied.Version,
                       res.Applied.Channel,
                       url,
                       res.Applied.Released,
                       base::Now(),
                       "apply",
                       {}};
        for (const auto& a : res.Applied.Artifacts) state.Artifacts.push_back(a.Path);
        if (auto r = saveOTAState(state); !r)
            return fail("ota: update record not saved: " + r.error().Message());
        return;
    }

    if (sub == "rollback") {
        auto esp = openESP(diskArg(1), ESPAccess::ReadWrite, otaPlaces().ESP);
        if (!esp) return fail("ota: " + esp.error().Message());
        if (auto r = ota::Rollback((*esp)->fs()); !r) return fail("ota: " + r.error().Message());
        println("ota: previous image restored — reboot to run it");
        otaState old = loadOTAState();
        otaState state{
            "(rolled back from " + (old.Version.empty() ? "(unknown)" : old.Version) + ")",
            "",
            old.URL,
            base::Time(),
            base::Now(),
            "rollback",
            {}};
        if (auto r = saveOTAState(state); !r)
            return fail("ota: update record not saved: " + r.error().Message());
        return;
    }

    fail("ota: unknown subcommand " + sub);
}

void Shell::otaStatus(const std::string& disk) {
    printf("running:      %s\n", buildinfo::Full());
    if (auto key = loadOTAKey()) {
        std::string hex = base::HexEncode(key->Bytes);
        printf("trusted key:  %s…%s (%s)\n", hex.substr(0, 8), hex.substr(hex.size() - 4),
               key->Source);
    } else {
        printf("trusted key:  %s\n", key.error().Message());
    }
    otaState st = loadOTAState();
    if (!st.Present()) {
        println("last update:  no record — this install has never applied one");
    } else {
        std::string line =
            "last update:  " + (st.Version.empty() ? std::string("(unknown)") : st.Version);
        if (!st.Channel.empty()) line += " (" + st.Channel + ")";
        if (st.Action == "rollback") line += " [rollback]";
        println(line);
        if (!st.URL.empty()) printf("              from %s\n", st.URL);
        line = "              applied " + appliedText(st.AppliedAt);
        base::Time boot = machineBootTime();
        if (!boot.IsZero() && st.AppliedAt > boot)
            line += "  ← REBOOT PENDING (this boot started before it)";
        println(line);
    }
    auto esp = openESP(disk, ESPAccess::ReadOnly, otaPlaces().ESP);
    if (!esp) {
        printf("esp:          %s\n", esp.error().Message());
        lastExit_ = 1;
        return;
    }
    printf("esp:          %s partition 1\n", disk);
    ota::BootFS& fs = (*esp)->fs();
    for (const auto& slot : ota::kSlots) {
        auto cur = espSize(fs, slot.Running);
        if (!cur.Present) {
            printf("  %-11s absent (%s)\n", slot.Label, slot.Running);
            continue;
        }
        auto prev = espSize(fs, slot.Previous);
        printf("  %-11s %9s  %s  %s\n", slot.Label, humanBytes(cur.Size),
               espHash(fs, slot.Running, cur.Size),
               prev.Present ? "rollback " + humanBytes(prev.Size)
                            : std::string("no rollback copy yet"));
        if (auto staged = espSize(fs, slot.Staged); staged.Present)
            printf("  %-11s ⚠ staged copy left over: %s (%s) — an apply was interrupted\n", "",
                   humanBytes(staged.Size), slot.Staged);
    }
    if (espSize(fs, ota::kSwapRecord).Present)
        printf(
            "  ⚠ a swap of the boot files was interrupted; the next ota apply or rollback finishes "
            "it\n");
}

}  // namespace zelko::shell
