#pragma once

// Test fixture: a temporary tree that stands in for /proc/bus/input/devices, /sys/class/input
// and /dev/input, whose device nodes are FIFOs the test writes evdev records into.

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/file.h"
#include "hid/input/input.h"
#include "hid/input/internal/devices.h"

namespace zelko::input::internal {

// What sysfs says of one event node; a capability left empty has no file.
struct SysEntry {
    std::string Name;
    std::optional<std::string> Rel, Abs, Key;
};

class DeviceTree {
  public:
    DeviceTree() {
        char tmpl[] = "/tmp/input_testXXXXXX";
        root_ = ::mkdtemp(tmpl) != nullptr ? tmpl : "";
        EXPECT_FALSE(root_.empty());
        EXPECT_TRUE(base::MkdirAll(root_ + "/sys", 0755).ok());
        EXPECT_TRUE(base::MkdirAll(root_ + "/dev", 0755).ok());
        settings.ProcDevices = root_ + "/proc/devices";
        settings.SysClassInput = root_ + "/sys";
        settings.DevInput = root_ + "/dev";
        // Short waits keep the tests quick; each test says where it needs others.
        settings.PointerWait = std::chrono::milliseconds(300);
        settings.PointerPoll = std::chrono::milliseconds(20);
        settings.HotplugFast = std::chrono::milliseconds(30);
    }
    ~DeviceTree() {
        for (auto& [name, fd] : nodes_) ::close(fd);
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    DeviceTree(const DeviceTree&) = delete;
    DeviceTree& operator=(const DeviceTree&) = delete;

    std::string Dev(std::string_view name) const { return root_ + "/dev/" + std::string(name); }

    void Proc(std::string_view text) const { write(settings.ProcDevices, text); }

    void Sys(std::string_view event, const SysEntry& e) const {
        const std::string dir = settings.SysClassInput + "/" + std::string(event) + "/device";
        write(dir + "/name", e.Name + "\n");
        const std::pair<const char*, const std::optional<std::string>*> caps[] = {
            {"rel", &e.Rel}, {"abs", &e.Abs}, {"key", &e.Key}};
        for (const auto& [file, text] : caps) {
            if (*text) write(dir + "/capabilities/" + file, **text + "\n");
        }
    }

    // Makes the device node `name` a FIFO, held open for writing by the tree; an unplugged
    // node comes back.
    void Node(std::string_view name) {
        const std::string path = Dev(name);
        ASSERT_TRUE(::mkfifo(path.c_str(), 0600) == 0 || errno == EEXIST) << path;
        // Read-write, so that opening needs no reader and the FIFO never sees its last writer
        // go until Unplug.
        const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0) << path;
        nodes_[std::string(name)] = fd;
    }

    // Closes the tree's end of a node: its reader sees the end of the file.
    void Unplug(std::string_view name) {
        auto it = nodes_.find(std::string(name));
        ASSERT_NE(it, nodes_.end());
        ::close(it->second);
        nodes_.erase(it);
    }

    // Writes raw bytes into a node.
    void FeedBytes(std::string_view name, std::string_view bytes) {
        ASSERT_EQ(::write(nodes_.at(std::string(name)), bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }

    // Writes the events into a node as 24-byte records, the time stamp filled with noise.
    void Feed(std::string_view name, const std::vector<Event>& events) {
        std::string bytes;
        for (const Event& e : events) bytes += Record(e);
        FeedBytes(name, bytes);
    }

    static std::string Record(const Event& e) {
        std::string rec(16, '\xa5');
        const auto put = [&rec](uint32_t v, int n) {
            for (int i = 0; i < n; ++i) rec.push_back(static_cast<char>(v >> (8 * i)));
        };
        put(e.Type, 2);
        put(e.Code, 2);
        put(static_cast<uint32_t>(e.Value), 4);
        return rec;
    }

    // Bytes written into a node and not yet read by its reader.
    int Pending(std::string_view name) const {
        int n = -1;
        ::ioctl(nodes_.at(std::string(name)), FIONREAD, &n);
        return n;
    }

    Settings settings;

  private:
    static void write(const std::string& path, std::string_view text) {
        ASSERT_TRUE(base::MkdirAll(path.substr(0, path.rfind('/')), 0755).ok()) << path;
        ASSERT_TRUE(base::WriteFile(path, text, 0644).ok()) << path;
    }

    std::string root_;
    std::map<std::string, int> nodes_;
};

// Waits up to five seconds for `done`; true once it holds.
inline bool Eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace zelko::input::internal
