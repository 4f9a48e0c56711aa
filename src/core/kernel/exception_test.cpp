// Exception channels (kSysExcChannelCreate, kSysExcChannelRead) and the packets that process exit
// and kill deliver.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/kernel/ipc_testing.h"

namespace zelko::kernel {
namespace {

using ::testing::HasSubstr;

// Starts each test with a created process called "worker" and an exception channel attached to it.
// Tests make the process exit or be killed, then read the resulting packets through `exc`.
class ExceptionTest : public IpcKernelTest {
  protected:
    void SetUp() override {
        IpcKernelTest::SetUp();
        SyscallResult p = call(kSysProcessCreate, SyscallArgs{.Str = "worker"});
        proc = p.H0;
        koid = p.Value;
        SyscallResult e = call(kSysExcChannelCreate, SyscallArgs{.H0 = proc});
        // A fatal failure in SetUp keeps the test body from running with a handle that was never
        // granted.
        ASSERT_EQ(e.Status, Status::OK);
        exc = e.H0;
    }
    std::string next() {
        SyscallResult r = call(kSysExcChannelRead, SyscallArgs{.H0 = exc});
        // EXPECT is used because gtest's ASSERT macros cannot appear in a function that returns a
        // value.
        EXPECT_EQ(r.Status, Status::OK);
        return Text(r.Data);
    }

    Handle proc = 0;
    Koid koid = 0;
    Handle exc = 0;
};

TEST_F(ExceptionTest, AttachGivesReadAndWaitRights) {
    auto info = call(kSysObjectInfo, SyscallArgs{.H0 = exc}).Info;
    // The reader gets the second endpoint of the pair, hence ":1"; the process keeps ":0" as the
    // writing end.
    EXPECT_EQ(info->Name, "worker:exc:1");
    EXPECT_EQ(info->Type, ObjectType::Channel);
    EXPECT_EQ(Bits(info->Rights), 0x82u);
    EXPECT_THAT(k->kernelLog().format(0),
                HasSubstr("DEBUG kernel       Exception channel attached: worker\n"));
    // Only one per process; the first stays.
    EXPECT_EQ(call(kSysExcChannelCreate, SyscallArgs{.H0 = proc}).Status, Status::AlreadyExists);
    // The packet arrives on the original handle, which shows that the refused second attach left
    // the first channel in place.
    ASSERT_EQ(call(kSysProcessKill, SyscallArgs{.H0 = proc}).Status, Status::OK);
    EXPECT_THAT(next(), HasSubstr("\"reason\":\"killed\""));
    // The holder can read but not write or pass it on.
    EXPECT_EQ(write(exc, "x"), Status::AccessDenied);
    EXPECT_EQ(call(kSysHandleDup, SyscallArgs{.H0 = exc}).Status, Status::AccessDenied);
}

// An exit code of all ones reads back as -1, and a zero code is left out of the JSON altogether.
// Each expected string supplies the end of the object, including its closing brace.
TEST_F(ExceptionTest, ExitPacketsByteExact) {
    struct tc {
        uint64_t code;
        std::string want;
    } cases[] = {
        {~uint64_t{0}, R"("reason":"exited","exit_code":-1})"},
        {0, R"("reason":"exited"})"},
        {3, R"("reason":"exited","exit_code":3})"},
    };
    // Each exit is a call by the process itself, through its own handle.
    ASSERT_EQ(call(kSysProcessStart, SyscallArgs{.H0 = proc}).Status, Status::OK);
    Handle self = handlesOf(koid).back().Handle;
    // The same handle exits three times, and each call must succeed and queue its own packet.
    for (const tc& c : cases) {
        ASSERT_EQ(k->Syscall(self, kSysProcessExit, SyscallArgs{.U0 = c.code}).Status, Status::OK);
        EXPECT_EQ(next(),
                  base::Sprintf(R"({"proc_koid":%d,"proc_name":"worker",%s)", koid, c.want));
    }
}

TEST_F(ExceptionTest, EveryKillDeliversAPacket) {
    std::string want = base::Sprintf(
        R"({"proc_koid":%d,"proc_name":"worker","reason":"killed","exit_code":-1})", koid);
    ASSERT_EQ(call(kSysProcessKill, SyscallArgs{.H0 = proc}).Status, Status::OK);
    ASSERT_EQ(call(kSysProcessKill, SyscallArgs{.H0 = proc}).Status, Status::OK);
    EXPECT_EQ(next(), want);
    EXPECT_EQ(next(), want);
    // Both packets are taken, but the process still holds the writing end, so the result is
    // "empty" and not "peer closed".
    EXPECT_EQ(call(kSysExcChannelRead, SyscallArgs{.H0 = exc}).Status, Status::BufferTooSmall);
    // The endpoint raises its readable signal.
    ASSERT_EQ(call(kSysProcessKill, SyscallArgs{.H0 = proc}).Status, Status::OK);
    EXPECT_EQ(call(kSysWaitMany, SyscallArgs{.Hdls = {exc}}).Data,
              (std::vector<uint8_t>{1, 0, 0, 0}));
}

// The queue holds 4096 messages, so the packet of kill number 4097 is dropped while the kill
// itself still returns OK.
TEST_F(ExceptionTest, FullChannelLosesPacketsButNotTheCall) {
    for (int i = 0; i < 4097; ++i)
        ASSERT_EQ(call(kSysProcessKill, SyscallArgs{.H0 = proc}).Status, Status::OK);
    for (int i = 0; i < 4096; ++i) next();
    EXPECT_EQ(call(kSysExcChannelRead, SyscallArgs{.H0 = exc}).Status, Status::BufferTooSmall);
}

TEST_F(ExceptionTest, ProcessWithoutChannelGetsNothing) {
    SyscallResult p = call(kSysProcessCreate);
    EXPECT_EQ(call(kSysProcessKill, SyscallArgs{.H0 = p.H0}).Status, Status::OK);
    // `exc` belongs to the other process, so it must stay empty.
    EXPECT_EQ(call(kSysExcChannelRead, SyscallArgs{.H0 = exc}).Status, Status::BufferTooSmall);
}

TEST_F(ExceptionTest, CallChecks) {
    auto [a, b] = channelPair();
    // A second handle to the same endpoint as b, differing only in rights, so the refusal can come
    // only from the missing read right.
    Handle noRead = KernelTestPeer::grant(*k, root, b, RightsAll & ~RightRead);
    expectStatuses({
        {"attach to nothing", kSysExcChannelCreate, 0, Status::BadHandle},
        {"attach to a channel", kSysExcChannelCreate, a, Status::BadHandle},
        {"read nothing", kSysExcChannelRead, 424242, Status::BadHandle},
        {"read a process", kSysExcChannelRead, proc, Status::BadHandle},
        {"read without read right", kSysExcChannelRead, noRead, Status::AccessDenied},
        {"read an empty plain channel", kSysExcChannelRead, b, Status::BufferTooSmall},
    });
}

TEST_F(ExceptionTest, ReadOnAPlainChannelDropsCarriedHandles) {
    auto [a, b] = channelPair();
    Handle e = newEvent();
    ASSERT_EQ(write(a, "payload", {e}), Status::OK);
    // Counted after the write, so the later comparison shows only what the read does: the carried
    // event gains no handle in the reader's table.
    size_t before = handlesOf(rootKoid()).size();
    SyscallResult r = call(kSysExcChannelRead, SyscallArgs{.H0 = b});
    EXPECT_EQ(Text(r.Data), "payload");
    EXPECT_TRUE(r.Hdls.empty());
    EXPECT_EQ(handlesOf(rootKoid()).size(), before);
    // With the peer gone, an empty endpoint reports it.
    ASSERT_EQ(call(kSysHandleClose, SyscallArgs{.H0 = a}).Status, Status::OK);
    // The payload was already taken, so readable() finds no message and goes on to check the peer.
    EXPECT_EQ(call(kSysExcChannelRead, SyscallArgs{.H0 = b}).Status, Status::PeerClosed);
}

}  // namespace
}  // namespace zelko::kernel
