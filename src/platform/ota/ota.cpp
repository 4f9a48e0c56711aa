#include "platform/ota/ota.h"

#include <cctype>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/fmt.h"
#include "base/strings.h"

namespace zelko::ota {

using base::Error;
using base::ErrorCode;
using base::Errorf;
using base::Result;

const Error& ErrSizeMismatch() {
    static const Error e = Error::New("ota: artifact size mismatch", ErrorCode::Malformed);
    return e;
}
const Error& ErrHashMismatch() {
    static const Error e = Error::New("ota: artifact hash mismatch", ErrorCode::Malformed);
    return e;
}
const Error& ErrNoPrevious() {
    static const Error e =
        Error::New("ota: no previous image to roll back to", ErrorCode::NotFound);
    return e;
}
const Error& ErrNoBootImage() {
    static const Error e =
        Error::New("ota: manifest lists no boot-image artifact", ErrorCode::InvalidArgument);
    return e;
}

std::string TrimBase(std::string_view base) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    return std::string(base);
}

Result<std::string> SignedBytes(const Manifest& m) {
    return base::json::Marshal(m);
}

Result<void> SignedManifest::Verify(std::string_view key) const {
    std::string message = TRY(SignedBytes(Body));
    std::string sig = TRY(base::Base64Decode(Signature));
    if (!base::crypto::Ed25519Verify(key, message, sig))
        return Error::New("ota: invalid signature", ErrorCode::PermissionDenied);
    return {};
}

namespace {

bool endsWithUpper(std::string_view path, std::string_view suffix) {
    if (path.size() < suffix.size()) return false;
    std::string_view tail = path.substr(path.size() - suffix.size());
    for (size_t i = 0; i < tail.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(tail[i])) != suffix[i]) return false;
    return true;
}

std::optional<Artifact> firstWhere(const std::vector<Artifact>& artifacts,
                                   const std::function<bool(std::string_view)>& match) {
    for (const auto& a : artifacts)
        if (match(a.Path)) return a;
    return std::nullopt;
}

// One step of the swap record: a copy or a rename from one path to another.
struct Move {
    std::string From;
    std::string To;
};
ZELKO_JSON_FIELDS(Move, (From, "from"), (To, "to"))

// What the record says is under way. "preserve": the running files are being copied to the
// kept names (the running set is untouched, so a recovery copies them again). "swap": every
// staged and kept file is synced and the renames have begun or are about to.
struct SwapRecord {
    std::string Phase;
    std::vector<Move> Moves;
};
ZELKO_JSON_FIELDS(SwapRecord, (Phase, "phase"), (Moves, "moves"))

constexpr std::string_view kPreserve = "preserve";
constexpr std::string_view kSwap = "swap";

Result<void> writeRecord(BootFS& fs, std::string_view phase, const std::vector<Move>& moves) {
    SwapRecord rec{std::string(phase), moves};
    std::string text = TRY(base::json::Marshal(rec));
    if (auto r = fs.WriteFile(kSwapRecord, text); !r)
        return Errorf("ota: record %s: %w", phase, r.error());
    return {};
}

Result<void> clearRecord(BootFS& fs) {
    if (auto r = fs.Remove(kSwapRecord); !r) return Errorf("ota: clear swap record: %w", r.error());
    return {};
}

// The renames of one set, recorded first so that a crash between two of them is finished by
// Recover. `label` names the step in the error ("ota: swap <running>: ...").
Result<void> swapSet(BootFS& fs, const std::vector<Move>& renames) {
    TRY(writeRecord(fs, kSwap, renames));
    for (const auto& m : renames)
        if (auto r = fs.Rename(m.From, m.To); !r)
            return Errorf("ota: swap %s: %w", m.To, r.error());
    return clearRecord(fs);
}

// One file of a set about to be swapped in: its slot and its new bytes.
struct Incoming {
    Slot slot;
    std::string_view bytes;
};

// The stage-and-swap of a set: (1) every new file is written under its staged name, (2) every
// running file is read, (3) under a "preserve" record the running files are copied to their
// kept names, (4) under a "swap" record the staged files are renamed over the running ones.
// Nothing running changes before (4), and (4) starts only when everything it needs is synced.
Result<void> stageSwapSet(BootFS& fs, const std::vector<Incoming>& set) {
    for (const auto& in : set)
        if (auto r = fs.WriteFile(in.slot.Staged, in.bytes); !r)
            return Errorf("ota: stage %s: %w", in.slot.Running, r.error());
    std::vector<std::string> current;
    for (const auto& in : set) {
        auto cur = fs.ReadFile(in.slot.Running);
        if (!cur) return Errorf("ota: read current %s: %w", in.slot.Running, cur.error());
        current.push_back(std::move(cur).release_value());
    }
    std::vector<Move> copies, renames;
    for (const auto& in : set) {
        copies.push_back({std::string(in.slot.Running), std::string(in.slot.Previous)});
        renames.push_back({std::string(in.slot.Staged), std::string(in.slot.Running)});
    }
    TRY(writeRecord(fs, kPreserve, copies));
    for (size_t i = 0; i < set.size(); ++i)
        if (auto r = fs.WriteFile(set[i].slot.Previous, current[i]); !r)
            return Errorf("ota: preserve current %s: %w", set[i].slot.Running, r.error());
    return swapSet(fs, renames);
}

Result<std::string> fetchVerified(const Fetch& fetch, const std::string& base, const Artifact& a) {
    auto body = fetch(base + "/" + a.Path);
    if (!body) return Errorf("ota: fetch %s: %w", a.Path, body.error());
    int64_t got = static_cast<int64_t>(body->size());
    if (got != a.Size)
        return Errorf("%w: %s: got %d want %d", ErrSizeMismatch(), a.Path, got, a.Size);
    if (base::HexEncode(base::crypto::Sha256(*body)) != base::strings::ToLowerASCII(a.Hash))
        return Errorf("%w: %s", ErrHashMismatch(), a.Path);
    return body;
}

}  // namespace

std::optional<Artifact> imageArtifact(const std::vector<Artifact>& artifacts) {
    return firstWhere(artifacts, [](std::string_view p) { return p.ends_with("initramfs.gz"); });
}
std::optional<Artifact> kernelArtifact(const std::vector<Artifact>& artifacts) {
    return firstWhere(artifacts, [](std::string_view p) { return p.ends_with("vmlinuz"); });
}
std::optional<Artifact> bootLoaderArtifact(const std::vector<Artifact>& artifacts) {
    return firstWhere(artifacts,
                      [](std::string_view p) { return endsWithUpper(p, "BOOTX64.EFI"); });
}

Result<bool> Recover(BootFS& fs) {
    auto text = fs.ReadFile(kSwapRecord);
    if (!text) {
        if (base::IsNotFound(text.error())) return false;
        return Errorf("ota: read swap record: %w", text.error());
    }
    // NOTE: a record that does not decode was cut short while it was written, and each phase
    // begins only once its record is synced: nothing of that phase has happened yet.
    auto rec = base::json::Unmarshal<SwapRecord>(*text);
    if (rec && rec->Phase == kPreserve) {
        for (const auto& m : rec->Moves) {
            std::string bytes = TRY(fs.ReadFile(m.From));
            if (auto r = fs.WriteFile(m.To, bytes); !r)
                return Errorf("ota: preserve current %s: %w", m.From, r.error());
        }
    } else if (rec && rec->Phase == kSwap) {
        for (const auto& m : rec->Moves) {
            if (auto st = fs.Stat(m.From); !st) {
                if (base::IsNotFound(st.error())) continue;  // renamed before the crash
                return Errorf("ota: swap %s: %w", m.To, st.error());
            }
            if (auto r = fs.Rename(m.From, m.To); !r)
                return Errorf("ota: swap %s: %w", m.To, r.error());
        }
    }
    TRY(clearRecord(fs));
    return true;
}

ApplyResult Apply(BootFS& fs, const Fetch& fetch, std::string_view baseURL, std::string_view key) {
    ApplyResult out;
    auto fail = [&](Error err) {
        out.Err = std::move(err);
        return out;
    };
    std::string base = TrimBase(baseURL);
    auto body = fetch(base + "/manifest.json");
    if (!body) return fail(Errorf("ota: fetch manifest: %w", body.error()));
    auto signedManifest = base::json::Unmarshal<SignedManifest>(*body);
    if (!signedManifest) return fail(Errorf("ota: manifest parse: %w", signedManifest.error()));
    if (auto r = signedManifest->Verify(key); !r)
        return fail(Errorf("ota: manifest signature: %w", r.error()));
    out.Applied = signedManifest->Body;
    const auto& artifacts = out.Applied.Artifacts;

    auto image = imageArtifact(artifacts);
    if (!image) return fail(ErrNoBootImage());
    std::vector<std::pair<Slot, Artifact>> wanted{{kInitramfs, *image}};
    if (auto k = kernelArtifact(artifacts)) wanted.push_back({kKernel, *k});
    if (auto l = bootLoaderArtifact(artifacts)) wanted.push_back({kBootLoader, *l});

    // Everything is fetched and checked before the partition is touched.
    std::vector<std::string> bodies;
    for (const auto& [slot, artifact] : wanted) {
        auto bytes = fetchVerified(fetch, base, artifact);
        if (!bytes) return fail(std::move(bytes).error());
        bodies.push_back(std::move(bytes).release_value());
    }
    if (auto r = Recover(fs); !r) return fail(std::move(r).error());
    std::vector<Incoming> set;
    for (size_t i = 0; i < wanted.size(); ++i) set.push_back({wanted[i].first, bodies[i]});
    if (auto r = stageSwapSet(fs, set); !r) return fail(std::move(r).error());
    return out;
}

Result<void> Install(BootFS& fs, std::string_view initramfs) {
    if (initramfs.empty()) return Error::New("ota: empty image", ErrorCode::InvalidArgument);
    TRY(Recover(fs));
    return stageSwapSet(fs, {{kInitramfs, initramfs}});
}

Result<void> Rollback(BootFS& fs) {
    TRY(Recover(fs));
    struct Back {
        Slot slot;
        std::string_view what;  // "image", "kernel", "bootloader" in the messages
        std::string previous;
    };
    std::vector<Back> set;
    auto image = fs.ReadFile(kInitramfs.Previous);
    if (!image) return ErrNoPrevious();
    set.push_back({kInitramfs, "image", std::move(image).release_value()});
    for (const auto& [slot, what] : {std::pair{kKernel, std::string_view("kernel")},
                                     std::pair{kBootLoader, std::string_view("bootloader")}})
        if (auto prev = fs.ReadFile(slot.Previous))
            set.push_back({slot, what, std::move(prev).release_value()});

    auto restoreError = [](const Back& b, const Error& cause) {
        if (b.what == "image") return Errorf("ota: restore previous: %w", cause);
        return Errorf("ota: restore previous %s: %w", b.what, cause);
    };
    std::vector<Move> renames;
    for (const auto& b : set) {
        if (auto cur = fs.ReadFile(b.slot.Running)) {
            if (auto r = fs.WriteFile(b.slot.Staged, *cur); !r)
                return Errorf("ota: preserve rolled-from %s: %w", b.what, r.error());
        }
        std::string back(b.slot.Back);
        if (auto r = fs.WriteFile(back, b.previous); !r) return restoreError(b, r.error());
        renames.push_back({back, std::string(b.slot.Running)});
    }
    if (auto r = swapSet(fs, renames); !r) return restoreError(set.front(), r.error());
    return {};
}

}  // namespace zelko::ota
