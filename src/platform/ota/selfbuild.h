#pragma once

// Self-build: the system rebuilt from its own source tree with the toolchain on PATH (cmake
// and a C++ compiler), put into the boot image in place of the running executable, and
// installed through the update engine's stage and swap. The steps without a dialogue.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "core/buildinfo/buildinfo.h"
#include "core/initramfs/cpio.h"

namespace zelko::ota {

// True when `dir` holds the system's source tree: its CMakeLists.txt declares the project
// `zelko` as its first command (after cmake_minimum_required, blank lines and comments) and
// has at least one line after that.
bool IsZelkoSourceTree(const std::string& dir);

// The source tree to build: `dir` (against the working directory `cwd`) when given, else
// `cwd`, else the data partition's "src"; empty when the one looked at is no such tree.
std::string SelfBuildSource(const std::string& cwd, const std::optional<std::string>& dir);

// "self-" and the UTC time as "20261227.0650".
std::string SelfBuildVersion();

// The eight build settings the new build gets, as cmake "-D" arguments: the new version,
// this build's number, channel, edition, kernel image, default product and boot-menu action
// (with their defaults where this build has none), and "selfbuild" as the builder. A setting
// whose value is empty is left out; single quotes are removed from every value.
std::vector<std::string> SelfBuildSettings(std::string_view version,
                                           const buildinfo::Settings& running);

// The programs of a build, found on the session's PATH.
struct Toolchain {
    std::string CMake;
    std::string CXX;
    std::string Ninja;  // empty: cmake's default generator
};

// One build of the tree `Src`: its work directory, the "-D" settings and the toolchain's
// environment.
struct BuildJob {
    std::string Src;
    std::string Work;
    std::vector<std::string> Settings;
    std::vector<std::string> Env;
    Toolchain Tools;
};

// Configures (Release, static, stripped at link, the settings, the new executable written
// straight into Work) in Work/build and builds the one target "tarmun", in the source tree,
// in a process group of its own. The toolchain's output goes to `out` as it comes; once
// `stopped` answers true the toolchain gets SIGINT. A step that fails gives its exit status
// as the error.
base::Result<void> SelfBuildCompile(const BuildJob& job, base::Writer& out,
                                    const std::function<bool()>& stopped);

// Checks that `bytes` are a 64-bit ELF executable for x86-64: "the build output is not an ELF
// executable", "the build output is not a 64-bit executable", "the build output is for ELF
// machine %d, this box needs %d".
base::Result<void> CheckOSBinary(std::string_view bytes);

// Replaces the system executable "bin/tarmun" in the archive's entries, with its hard links
// and an "init" entry identical to it; gives "/" + the name of every entry replaced. "the boot
// image has no bin/tarmun — not a Zelko image" when there is no regular "bin/tarmun".
base::Result<std::vector<std::string>> SwapOSBinary(std::vector<initramfs::Entry>& entries,
                                                    std::string_view executable);

struct RebuiltImage {
    std::string Image;
    std::vector<std::string> Replaced;
};
// The boot image (gzip cpio) with the executable swapped in, the nested install image
// "install/initramfs.gz" included ("install/initramfs.gz:/bin/tarmun" in the list).
base::Result<RebuiltImage> RebuildBootImage(std::string_view image, std::string_view executable);

}  // namespace zelko::ota
