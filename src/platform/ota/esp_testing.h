#pragma once

// Tests of the boot-partition commands: a directory that goes away, the update commands'
// places pointed into one, with a "partition" that is a directory there (mounting it only
// records the access asked for), and boot images packed and unpacked.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/file.h"
#include "base/io.h"
#include "core/initramfs/cpio.h"
#include "platform/ota/updates.h"

namespace zelko::ota {

class TmpDir {
  public:
    TmpDir() {
        char tmpl[] = "/tmp/zelko_esp.XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    ~TmpDir() { std::filesystem::remove_all(path_); }
    TmpDir(const TmpDir&) = delete;
    TmpDir& operator=(const TmpDir&) = delete;
    const std::string& path() const { return path_; }
    // Writes `name` below the directory, making its parents.
    void write(const std::string& name, std::string_view text) const {
        std::filesystem::create_directories(
            std::filesystem::path(path_ + "/" + name).parent_path());
        ASSERT_TRUE(base::WriteFile(path_ + "/" + name, text, 0644).ok()) << name;
    }

  private:
    std::string path_;
};

// The data partition at <dir>/data, the disk "vda" with its partition at <dir>/dev/vda1, the
// partition's files at <dir>/esp. Restores the places when it goes.
// A boot image (gzip cpio) of `entries`, and the entries of one; none when it does not read.
inline std::string gz(const std::vector<initramfs::Entry>& entries) {
    base::StringWriter w;
    EXPECT_TRUE(initramfs::WriteGz(w, entries).ok());
    return w.Take();
}
inline std::vector<initramfs::Entry> ungz(std::string_view bytes) {
    initramfs::BytesReader r(bytes);
    return initramfs::ReadGz(r).value_or({});
}

class FakeESP {
  public:
    FakeESP() : saved_(CurrentPlaces()) {
        Places& p = CurrentPlaces();
        p.DataRoot = dir.path() + "/data";
        p.BuiltinKey.clear();
        p.ESP.Dev = dir.path() + "/dev";
        p.ESP.Point = dir.path() + "/esp";
        p.ESP.Mount = [this](const std::string&, const std::string&, ESPAccess a) {
            mounts.push_back(a == ESPAccess::ReadOnly ? "ro" : "rw");
            return base::Result<void>();
        };
        p.ESP.Unmount = [](const std::string&) {};
        p.ProcUptime = dir.path() + "/uptime";
        dir.write("dev/vda1", "");
        std::filesystem::create_directories(dir.path() + "/esp");
    }
    ~FakeESP() { CurrentPlaces() = saved_; }
    FakeESP(const FakeESP&) = delete;
    FakeESP& operator=(const FakeESP&) = delete;

    // A file of the partition, or "<absent>".
    std::string file(const std::string& path) const {
        return base::ReadFile(dir.path() + "/esp/" + path).value_or("<absent>");
    }

    TmpDir dir;
    std::vector<std::string> mounts;  // "ro" or "rw", one per mount

  private:
    Places saved_;
};

}  // namespace zelko::ota
