#pragma once

// Signed updates of the three boot files on the EFI system partition: a manifest signed
// with Ed25519 names the new initramfs, kernel and boot loader by size and SHA-256; Apply
// fetches and checks all of them, stages them beside the running files, keeps a copy of each
// running file, and swaps the whole set in one recorded step; Rollback puts the kept copies
// back the same way.
//
// The swap and a power cut: every staged and kept file is written and synced before any
// running file changes. The renames that replace the running files are listed first in the
// swap record "boot/ota-swap.json" (synced); Recover, which every Apply, Rollback and Install
// runs first, finishes the renames of a record it finds. So at every point the running
// names hold the old set, or the new set, or a synced record that completes the new set from
// synced staged files; and the kept "-prev" copies always hold a whole set once written.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/time.h"

namespace zelko::ota {

// One file of an update.
struct Artifact {
    std::string Path;  // below the update's base URL
    std::string Hash;  // SHA-256 in hex, either case
    int64_t Size = 0;  // exact length in bytes
    bool operator==(const Artifact&) const = default;
};
ZELKO_JSON_FIELDS(Artifact, (Path, "path"), (Hash, "hash"), (Size, "size"))

struct Manifest {
    std::string Version;
    std::string Channel;
    base::Time Released;
    std::vector<Artifact> Artifacts;
    std::string Notes;
    bool operator==(const Manifest&) const = default;
};
ZELKO_JSON_FIELDS(Manifest, (Version, "version"), (Channel, "channel"), (Released, "released"),
                  (Artifacts, "artifacts", base::json::EmptyAsNull),
                  (Notes, "notes", base::json::OmitEmpty))

// The document "manifest.json" at an update's base URL.
struct SignedManifest {
    Manifest Body;
    std::string Signature;  // 64 bytes, standard base64 with padding

    // Checks the signature over SignedBytes(Body) with the 32-byte key: a signature that is
    // not base64 fails with the decoder's error, a wrong one with "ota: invalid signature".
    base::Result<void> Verify(std::string_view key) const;
};
ZELKO_JSON_FIELDS(SignedManifest, (Body, "manifest"), (Signature, "signature"))

// The bytes a signature covers: the compact encoding of the manifest as decoded.
base::Result<std::string> SignedBytes(const Manifest& m);

// The boot partition as the engine touches it. Paths are relative to its root, "/"-separated.
class BootFS {
  public:
    virtual ~BootFS() = default;
    virtual base::Result<std::string> ReadFile(std::string_view path) = 0;
    // Renames within the partition, replacing `to`; the new name is durable on success.
    virtual base::Result<void> Rename(std::string_view from, std::string_view to) = 0;
    // Writes the whole file, making its directories; the bytes are durable on success.
    virtual base::Result<void> WriteFile(std::string_view path, std::string_view bytes) = 0;
    // Removes a file; a missing one is not an error.
    virtual base::Result<void> Remove(std::string_view path) = 0;
    // The file's size; NotFound when it is missing.
    virtual base::Result<int64_t> Stat(std::string_view path) = 0;
};

// Given a URL, the whole body; the caller decides time-outs, size limits and statuses.
using Fetch = std::function<base::Result<std::string>(const std::string& url)>;

// One boot file: its label, its running, staged and previous paths, and the name a
// rollback stages the previous copy under before swapping it in.
struct Slot {
    std::string_view Label;
    std::string_view Running;
    std::string_view Staged;
    std::string_view Previous;
    std::string_view Back;
};
inline constexpr Slot kInitramfs{"initramfs", "boot/initramfs.gz", "boot/initramfs-next.gz",
                                 "boot/initramfs-prev.gz", "boot/initramfs-back.gz"};
inline constexpr Slot kKernel{"kernel", "boot/vmlinuz", "boot/vmlinuz-next", "boot/vmlinuz-prev",
                              "boot/vmlinuz-back"};
inline constexpr Slot kBootLoader{"bootloader", "EFI/BOOT/BOOTX64.EFI", "EFI/BOOT/BOOTX64-NEXT.EFI",
                                  "EFI/BOOT/BOOTX64-PREV.EFI", "EFI/BOOT/BOOTX64-BACK.EFI"};
inline constexpr Slot kSlots[] = {kInitramfs, kKernel, kBootLoader};

// The record of a swap in progress.
inline constexpr std::string_view kSwapRecord = "boot/ota-swap.json";

// Fixed errors, wrapped by the messages of Apply and Rollback.
const base::Error& ErrSizeMismatch();  // "ota: artifact size mismatch"
const base::Error& ErrHashMismatch();  // "ota: artifact hash mismatch"
const base::Error& ErrNoPrevious();    // "ota: no previous image to roll back to"
const base::Error& ErrNoBootImage();   // "ota: manifest lists no boot-image artifact"

// Fetches "<base>/manifest.json" (trailing slashes of `base` dropped), verifies it with the
// 32-byte `key`, fetches and checks every boot file it lists (the initramfs is required),
// then stages and swaps them as one set. Nothing on the partition changes before every file
// is fetched and checked. The manifest comes back once verified, whatever the outcome.
// Errors: "ota: fetch manifest: ...", "ota: manifest parse: ...", "ota: manifest signature:
// ...", ErrNoBootImage, "ota: fetch <path>: ...", ErrSizeMismatch ("...: <path>: got N want
// M"), ErrHashMismatch ("...: <path>"), and the stage and swap errors of Install.
struct ApplyResult {
    Manifest Applied;
    std::optional<base::Error> Err;
};
ApplyResult Apply(BootFS& fs, const Fetch& fetch, std::string_view base, std::string_view key);

// Puts the "-prev" copies back: the initramfs copy is required (ErrNoPrevious), the kernel
// and loader copies when present. The rolled-from files are kept under the "-next" names and
// the "-prev" copies stay. Errors: "ota: preserve rolled-from image: ...", "ota: restore
// previous: ..." and the same for "kernel" and "bootloader".
base::Result<void> Rollback(BootFS& fs);

// Stages and swaps a locally built initramfs as Apply does. An empty image is refused
// ("ota: empty image").
base::Result<void> Install(BootFS& fs, std::string_view initramfs);

// Finishes a swap that a crash interrupted: the renames of the swap record whose staged
// file is still there are done, then the record goes. True when there was one.
base::Result<bool> Recover(BootFS& fs);

// The first artifact whose path ends in "initramfs.gz", "vmlinuz", or (upper-cased)
// "BOOTX64.EFI".
std::optional<Artifact> imageArtifact(const std::vector<Artifact>& artifacts);
std::optional<Artifact> kernelArtifact(const std::vector<Artifact>& artifacts);
std::optional<Artifact> bootLoaderArtifact(const std::vector<Artifact>& artifacts);

// "base" without its trailing slashes.
std::string TrimBase(std::string_view base);

}  // namespace zelko::ota
