#pragma once

// Self-build: the system rebuilt from its own source tree with the toolchain on PATH (cmake
// and a C++ compiler), put into the boot image in place of the running executable, and
// installed through the update engine's stage and swap. The helpers below are the pure steps.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/buildinfo/buildinfo.h"
#include "core/initramfs/cpio.h"

namespace zelko::shell {

// True when `dir` holds the system's source tree: its CMakeLists.txt declares the project
// `zelko` as its first command (after cmake_minimum_required, blank lines and comments) and
// has at least one line after that.
bool isZelkoSourceTree(const std::string& dir);

// "self-" and the UTC time as "20261227.0650".
std::string selfBuildVersion();

// The eight build settings the new build gets, as cmake "-D" arguments: the new version,
// this build's number, channel, edition, kernel image, default product and boot-menu action
// (with their defaults where this build has none), and "selfbuild" as the builder. A setting
// whose value is empty is left out; single quotes are removed from every value.
std::vector<std::string> selfBuildSettings(std::string_view version,
                                           const buildinfo::Settings& running);

// Checks that `bytes` are a 64-bit ELF executable for x86-64: "the build output is not an ELF
// executable", "the build output is not a 64-bit executable", "the build output is for ELF
// machine %d, this box needs %d".
base::Result<void> checkOSBinary(std::string_view bytes);

// Replaces the system executable "bin/tarmun" in the archive's entries, with its hard links
// and an "init" entry identical to it; gives "/" + the name of every entry replaced. "the boot
// image has no bin/tarmun — not a Zelko image" when there is no regular "bin/tarmun".
base::Result<std::vector<std::string>> swapOSBinary(std::vector<initramfs::Entry>& entries,
                                                    std::string_view executable);

struct RebuiltImage {
    std::string Image;
    std::vector<std::string> Replaced;
};
// The boot image (gzip cpio) with the executable swapped in, the nested install image
// "install/initramfs.gz" included ("install/initramfs.gz:/bin/tarmun" in the list).
base::Result<RebuiltImage> rebuildBootImage(std::string_view image, std::string_view executable);

}  // namespace zelko::shell
