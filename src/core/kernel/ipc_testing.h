#pragma once

// Test helpers for the channel, port, wait and exception-channel calls: a booted kernel with
// short forms of the calls the tests repeat.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fmt.h"
#include "core/kernel/kernel_testing.h"
#include "core/kernel/snapshot.h"

namespace zelko::kernel {

inline std::vector<uint8_t> Bytes(std::string_view s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

inline std::string Text(const std::vector<uint8_t>& b) {
    return std::string(b.begin(), b.end());
}

class IpcKernelTest : public BootedKernelTest {
  protected:
    // Both ends of a new channel pair (kSysChannelCreate).
    std::pair<Handle, Handle> channelPair(std::string name = "") {
        SyscallResult r = call(kSysChannelCreate, SyscallArgs{.Str = std::move(name)});
        EXPECT_EQ(r.Status, Status::OK);
        return {r.H0, r.H1};
    }
    Handle newPort() {
        SyscallResult r = call(kSysPortCreate);
        EXPECT_EQ(r.Status, Status::OK);
        return r.H0;
    }
    Handle newEvent() {
        SyscallResult r = call(kSysEventCreate);
        EXPECT_EQ(r.Status, Status::OK);
        return r.H0;
    }
    Status write(Handle ch, std::string_view data, std::vector<Handle> hdls = {}) {
        return call(kSysChannelWrite,
                    SyscallArgs{.H0 = ch, .Data = Bytes(data), .Hdls = std::move(hdls)})
            .Status;
    }
    // Registers `port` for `mask` on `obj` under `key` (kSysWaitAsync).
    void watch(Handle obj, Handle port, uint64_t key, uint32_t mask) {
        ASSERT_EQ(
            call(kSysWaitAsync, SyscallArgs{.H0 = obj, .H1 = port, .U0 = key, .U1 = mask}).Status,
            Status::OK);
    }
    // The keys of every packet on `port`, oldest first, taken without blocking.
    std::vector<uint64_t> drain(Handle port) {
        std::vector<uint64_t> keys;
        for (;;) {
            SyscallResult r = call(kSysPortWait, SyscallArgs{.H0 = port});
            if (!r.Status.IsOK()) break;
            keys.push_back(r.Value);
        }
        return keys;
    }
    // The handles of the process with `koid`, by number, from the kernel snapshot.
    std::vector<HandleInfo> handlesOf(Koid koid) {
        SyscallResult r = call(kSysObjectSnapshot);
        if (r.Snap != nullptr)
            for (const ProcessSnapshot& p : r.Snap->Processes)
                if (p.Info.Koid == koid) return p.HandleList;
        return {};
    }
    // A child process started with `boot` moved into it as its channel handle; gives the
    // root's handle to the child and the child's own handles (channel first, self last).
    struct child {
        Handle fromRoot = 0;
        Koid koid = 0;
        std::vector<HandleInfo> handles;
    };
    child startChild(Handle boot) {
        child c;
        SyscallResult p = call(kSysProcessCreate, SyscallArgs{.Str = "child"});
        c.fromRoot = p.H0;
        c.koid = p.Value;
        EXPECT_EQ(call(kSysProcessStart, SyscallArgs{.H0 = p.H0, .H1 = boot}).Status, Status::OK);
        c.handles = handlesOf(c.koid);
        return c;
    }
    Koid rootKoid() { return k->ProcKoid(root); }

    // One call on handle `h` (with one byte of Data) and the status it must give.
    struct callCase {
        const char* name;
        int64_t number;
        Handle h;
        Status want;
    };
    void expectStatuses(std::initializer_list<callCase> cases) {
        for (const callCase& c : cases) {
            SyscallResult r = call(c.number, SyscallArgs{.H0 = c.h, .Data = Bytes("x")});
            EXPECT_EQ(r.Status, c.want) << c.name;
            if (!r.Status.IsOK()) {
                EXPECT_TRUE(r.Data.empty() && r.H0 == 0) << c.name;
            }
        }
    }
};

}  // namespace zelko::kernel
