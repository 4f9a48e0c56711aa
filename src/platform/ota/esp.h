#pragma once

// The EFI system partition as the update, self-build and self-test commands use it: mounted
// at one machine-wide point for the length of one command, under one machine-wide lock, and
// a boot file system over the mounted tree whose writes are synced.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/file.h"
#include "platform/ota/ota.h"

namespace zelko::ota {

// The largest boot file read whole.
inline constexpr size_t kMaxBootFileBytes = size_t{256} << 20;

// A boot file system over a directory: paths are cleaned and kept below `root`. Writes go in
// place and are synced with their directory; renames sync the directory of the new name.
class ESPFS final : public BootFS {
  public:
    explicit ESPFS(std::string root) : root_(std::move(root)) {}

    base::Result<std::string> ReadFile(std::string_view path) override;
    base::Result<void> Rename(std::string_view from, std::string_view to) override;
    base::Result<void> WriteFile(std::string_view path, std::string_view bytes) override;
    base::Result<void> Remove(std::string_view path) override;
    base::Result<int64_t> Stat(std::string_view path) override;

    const std::string& Root() const { return root_; }

  private:
    base::Result<std::string> resolve(std::string_view path) const;
    std::string root_;
};

enum class ESPAccess { ReadOnly, ReadWrite };

// Where the partition is found and mounted; tests point these at a directory of their own.
struct ESPPlace {
    std::string Dev = "/dev";
    std::string Point = "/esp";
    // Mounts `device` on `point` as vfat; empty: mount(2).
    std::function<base::Result<void>(const std::string& device, const std::string& point,
                                     ESPAccess access)>
        Mount;
    // Unmounts `point`; empty: umount2(2), detaching lazily when it is busy.
    std::function<void(const std::string& point)> Unmount;
};

// The machine-wide lock file beside the mount point ("/esp.lock"): the lock must sit outside
// the mounted tree, or two processes would lock two different directories.
std::string ESPLockPath(const ESPPlace& place);

// The partition mounted for one command: the lock is held and the partition mounted while
// this lives; destroying it unmounts first, then releases the lock.
class ESP {
  public:
    ~ESP();
    ESP(const ESP&) = delete;
    ESP& operator=(const ESP&) = delete;

    ESPFS& fs() { return fs_; }

  private:
    friend base::Result<std::unique_ptr<ESP>> OpenESP(std::string_view, ESPAccess, const ESPPlace&);
    ESP(base::Fd lock, ESPPlace place)
        : lock_(std::move(lock)), place_(std::move(place)), fs_(place_.Point) {}
    base::Fd lock_;
    ESPPlace place_;
    ESPFS fs_;
};

// Mounts partition 1 of `disk` (a bare kernel name such as "nvme0n1") at the mount point.
// Errors: "no boot partition at <device> (installed disk required)" (NotFound); "the EFI
// system partition is in use by another command; try again when it ends" (Unavailable) while
// another process or session holds it; the mount point's creation error; "mount <device>:
// <cause>".
base::Result<std::unique_ptr<ESP>> OpenESP(std::string_view disk, ESPAccess access,
                                           const ESPPlace& place = {});

}  // namespace zelko::ota
