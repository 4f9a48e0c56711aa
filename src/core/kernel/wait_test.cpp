// Events, signals and waits (kSysEventCreate, kSysObjectSignal, kSysObjectWaitOne,
// kSysWaitMany, kSysWaitAsync).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/kernel/ipc_testing.h"

namespace zelko::kernel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

using EventTest = IpcKernelTest;

// The koid in Value must match the one the object reports, and 0x1FE is the bit pattern of
// RightsAll, which sysEventCreate grants with the new handle.
TEST_F(EventTest, CreateGivesKoidAndLogs) {
    SyscallResult e = call(kSysEventCreate, SyscallArgs{.Str = "doorbell"});
    ASSERT_EQ(e.Status, Status::OK);
    auto info = call(kSysObjectInfo, SyscallArgs{.H0 = e.H0}).Info;
    EXPECT_EQ(info->Koid, e.Value);
    EXPECT_EQ(info->Name, "doorbell");
    EXPECT_EQ(info->Type, ObjectType::Event);
    EXPECT_EQ(Bits(info->Rights), 0x1FEu);
    EXPECT_THAT(k->kernelLog().format(0),
                HasSubstr(base::Sprintf("DEBUG kernel       Event created: doorbell (koid=%d) by "
                                        "root\n",
                                        e.Value)));
    // An event created with an empty Str falls back to the name "event".
    EXPECT_EQ(call(kSysObjectInfo, SyscallArgs{.H0 = newEvent()}).Info->Name, "event");
}

TEST_F(EventTest, SignalSetsAndClearsWithSetWinning) {
    // All steps act on this one event, so each `want` depends on the word the step before left and
    // the order matters. In the second step 0x6 loses the bits of 0x5 and becomes 0x2, then gains
    // 0x5 and ends as 0x7.
    Handle e = newEvent();
    struct tc {
        uint64_t set, clear, want;
    } steps[] = {
        {0x6, 0, 0x6},       {0x5, 0x5, 0x7},          // a bit in both ends up set
        {0, 0x3, 0x4},       {0x1'0000'0001, 0, 0x5},  // only the low 32 bits count
        {0, 0xFFFF'FFFF, 0}, {0x8000'0000, 0, 0x8000'0000},
    };
    for (const tc& s : steps) {
        SyscallResult r = call(kSysObjectSignal, SyscallArgs{.H0 = e, .U0 = s.set, .U1 = s.clear});
        EXPECT_EQ(r.Status, Status::OK);
        EXPECT_EQ(r.Value, s.want) << std::hex << s.set << " " << s.clear;
    }
}

// Both calls go through findSignalable, which looks up the handle, then the right, then the signal
// word, so the first check to fail decides the status.
TEST_F(EventTest, SignalAndWaitOneChecksRightThenType) {
    Handle e = newEvent();
    auto [a, b] = channelPair();
    SyscallResult sock = call(kSysSocketCreate);
    Handle p = newPort();
    // A channel has no signal word and would answer NotSupported; with both rights removed as
    // well, AccessDenied proves that the right is tested first.
    Handle timerless = KernelTestPeer::grant(*k, root, a, RightsAll & ~RightSignal & ~RightWait);
    Handle eNoSignal = KernelTestPeer::grant(*k, root, e, RightsAll & ~RightSignal);
    Handle eNoWait = KernelTestPeer::grant(*k, root, e, RightsAll & ~RightWait);
    struct tc {
        const char* name;
        Handle h;
        Status signal, waitOne;
    } cases[] = {
        {"missing", 31337, Status::BadHandle, Status::BadHandle},
        {"channel", a, Status::NotSupported, Status::NotSupported},
        {"socket", sock.H0, Status::NotSupported, Status::NotSupported},
        {"port", p, Status::NotSupported, Status::NotSupported},
        {"process", root, Status::NotSupported, Status::NotSupported},
        {"channel without the rights", timerless, Status::AccessDenied, Status::AccessDenied},
        {"event without signal", eNoSignal, Status::AccessDenied, Status::TimedOut},
        {"event without wait", eNoWait, Status::OK, Status::AccessDenied},
    };
    // Signalling uses bit 0x1 and waiting asks for bit 0x2, so a permitted wait on an event ends
    // in TimedOut whatever the signal call just before it did.
    for (const tc& c : cases) {
        EXPECT_EQ(call(kSysObjectSignal, SyscallArgs{.H0 = c.h, .U0 = 0x1}).Status, c.signal)
            << c.name;
        EXPECT_EQ(call(kSysObjectWaitOne, SyscallArgs{.H0 = c.h, .U0 = 0x2}).Status, c.waitOne)
            << c.name;
    }
}

// One shared bit is enough: mask 0x7 succeeds on word 0x6 although bit 0 is clear. Mask 0 matches
// nothing here, while sysWaitMany takes it to mean every bit, and 0x1'0000'0000 is cut to 32 bits
// and so acts as 0.
TEST_F(EventTest, WaitOneAnswersAtOnce) {
    Handle e = newEvent();
    ASSERT_EQ(call(kSysObjectSignal, SyscallArgs{.H0 = e, .U0 = 0x6}).Status, Status::OK);
    struct tc {
        uint64_t mask;
        Status want;
    } cases[] = {{0x2, Status::OK},
                 {0x7, Status::OK},
                 {0x1, Status::TimedOut},
                 {0, Status::TimedOut},
                 {0x1'0000'0000, Status::TimedOut}};
    for (const tc& c : cases) {
        SyscallResult r = call(kSysObjectWaitOne, SyscallArgs{.H0 = e, .U0 = c.mask});
        EXPECT_EQ(r.Status, c.want) << c.mask;
        // The word comes back with a timeout too.
        EXPECT_EQ(r.Value, 0x6u) << c.mask;
    }
}

using WaitManyTest = IpcKernelTest;

TEST_F(WaitManyTest, FirstMatchWins) {
    auto [a, b] = channelPair();
    auto [c, d] = channelPair();
    ASSERT_EQ(write(c, "x"), Status::OK);
    // Mask 0 is widened to all 32 bits. The write on `c` makes its peer `d` ready while `b` has
    // nothing, so Value is index 1 and Data holds the ready bits as four bytes, lowest first.
    SyscallResult r = call(kSysWaitMany, SyscallArgs{.U0 = 0, .Hdls = {b, d}});
    EXPECT_EQ(r.Status, Status::OK);
    EXPECT_EQ(r.Value, 1u);
    EXPECT_EQ(r.Data, (std::vector<uint8_t>{1, 0, 0, 0}));
    // The same list fails with mask 0x2, because `d` shows only bit 0.
    r = call(kSysWaitMany, SyscallArgs{.U0 = 0x2, .Hdls = {b, d}});
    EXPECT_EQ(r.Status, Status::ShouldWait);
    EXPECT_EQ(r.Value, 0u);
    EXPECT_TRUE(r.Data.empty());

    // Signals derived per type.
    Handle e = newEvent();
    // Data reports only the bits that are both set and asked for: 0x1'0300 masked with 0x1'0100
    // leaves 0x1'0100, which is 00 01 01 00 from the lowest byte up. Bit 9 is set but was not
    // requested, so it is dropped.
    ASSERT_EQ(call(kSysObjectSignal, SyscallArgs{.H0 = e, .U0 = 0x1'0300}).Status, Status::OK);
    r = call(kSysWaitMany, SyscallArgs{.U0 = 0x1'0100, .Hdls = {a, e}});
    EXPECT_EQ(r.Value, 1u);
    EXPECT_EQ(r.Data, (std::vector<uint8_t>{0x00, 0x01, 0x01, 0x00}));
    Handle p = newPort();
    EXPECT_EQ(call(kSysWaitMany, SyscallArgs{.Hdls = {p}}).Status, Status::ShouldWait);
    // A queued packet is what turns a port ready; the same wait just before it found nothing.
    ASSERT_EQ(call(kSysPortQueue, SyscallArgs{.H0 = p}).Status, Status::OK);
    EXPECT_EQ(call(kSysWaitMany, SyscallArgs{.Hdls = {p}}).Data,
              (std::vector<uint8_t>{1, 0, 0, 0}));
    SyscallResult s = call(kSysSocketCreate);
    EXPECT_EQ(call(kSysWaitMany, SyscallArgs{.Hdls = {s.H1}}).Status, Status::ShouldWait);
    ASSERT_EQ(call(kSysSocketWrite, SyscallArgs{.H0 = s.H0, .Data = Bytes("z")}).Status,
              Status::OK);
    EXPECT_EQ(call(kSysWaitMany, SyscallArgs{.Hdls = {s.H1}}).Value, 0u);
    // Types without signals are never ready.
    EXPECT_EQ(call(kSysWaitMany, SyscallArgs{.Hdls = {root + 1, call(kSysJobCreate).H0,
                                                      call(kSysThreadCreate).H0}})
                  .Status,
              Status::ShouldWait);
}

// A process shows no signal when created or while running; only the kill raises bit 0.
TEST_F(WaitManyTest, StoppedProcessIsReady) {
    SyscallResult p = call(kSysProcessCreate);
    EXPECT_EQ(call(kSysWaitMany, SyscallArgs{.Hdls = {p.H0}}).Status, Status::ShouldWait);
    ASSERT_EQ(call(kSysProcessStart, SyscallArgs{.H0 = p.H0}).Status, Status::OK);
    EXPECT_EQ(call(kSysWaitMany, SyscallArgs{.Hdls = {p.H0}}).Status, Status::ShouldWait);
    ASSERT_EQ(call(kSysProcessKill, SyscallArgs{.H0 = p.H0}).Status, Status::OK);
    EXPECT_EQ(call(kSysWaitMany, SyscallArgs{.Hdls = {p.H0}}).Data,
              (std::vector<uint8_t>{1, 0, 0, 0}));
}

// The list is walked in order and the walk ends at the first ready handle, so whether a bad handle
// is noticed depends on its place. `b` wrote, so `a` is ready and `b` is not: {b, 555555} reaches
// the bad handle, {a, 555555} returns before it.
TEST_F(WaitManyTest, BadListsAndHandles) {
    auto [a, b] = channelPair();
    ASSERT_EQ(write(b, "ready"), Status::OK);
    struct tc {
        const char* name;
        std::vector<Handle> hdls;
        Status want;
    } cases[] = {
        {"empty list", {}, Status::InvalidArgs},
        {"invalid after a not-ready one", {b, 555555}, Status::BadHandle},
        {"invalid after a ready one is never looked at", {a, 555555}, Status::OK},
        {"invalid first", {0, a}, Status::BadHandle},
    };
    for (const tc& c : cases) {
        SyscallResult r = call(kSysWaitMany, SyscallArgs{.Hdls = c.hdls});
        EXPECT_EQ(r.Status, c.want) << c.name;
        // Zero fits every row: it is the index of `a` in the successful one and the untouched
        // default in the failures.
        EXPECT_EQ(r.Value, 0u) << c.name;
    }
    // No right is tested.
    Handle bare = KernelTestPeer::grant(*k, root, a, RightNone);
    EXPECT_EQ(call(kSysWaitMany, SyscallArgs{.Hdls = {bare}}).Status, Status::OK);
}

using WaitAsyncTest = IpcKernelTest;

// Third argument of `watch` is the key that comes back in the packet, the fourth the mask. A write
// fires bit 0 on the opposite end, so masks 0x1 and 0x3 match, and each write queues its packets
// in registration order: 7, 9, then 7, 9 again.
TEST_F(WaitAsyncTest, ChannelWritesBecomePackets) {
    auto [a, b] = channelPair();
    Handle p = newPort();
    watch(b, p, 7, 0x1);
    watch(b, p, 9, 0x3);
    watch(b, p, 11, 0x2);  // never matches what a write fires
    watch(b, p, 13, 0);    // mask 0 never receives anything
    ASSERT_EQ(write(a, "one"), Status::OK);
    ASSERT_EQ(write(a, "two"), Status::OK);
    // A write on end 1 fires on end 0, which nobody watches.
    ASSERT_EQ(write(b, "back"), Status::OK);
    EXPECT_THAT(drain(p), ElementsAre(7u, 9u, 7u, 9u));
    // Registrations are not used up.
    ASSERT_EQ(write(a, "three"), Status::OK);
    EXPECT_THAT(drain(p), ElementsAre(7u, 9u));
}

TEST_F(WaitAsyncTest, PacketCarriesTheFiredSignals) {
    // The type is not returned by kSysPortWait; the port's own object sees it.
    auto [a, b] = channelPair();
    Handle p = newPort();
    watch(b, p, 1, 0x1);
    ASSERT_EQ(write(a, "x"), Status::OK);
    SyscallResult w = call(kSysPortWait, SyscallArgs{.H0 = p, .U0 = 1});
    EXPECT_EQ(w.Status, Status::OK);
    // Value is the key given at registration, and the 32 bytes of Data are all zero: nothing of
    // the written "x" shows up in the packet.
    EXPECT_EQ(w.Value, 1u);
    EXPECT_EQ(w.Data, std::vector<uint8_t>(32));
}

// sysWaitAsync resolves the object handle, then the port handle, and tests the object's type last.
// A handle of the wrong type in the port's place counts as BadHandle, not as NotSupported.
TEST_F(WaitAsyncTest, WhichObjectsTakeRegistrations) {
    Handle p = newPort();
    auto [a, b] = channelPair();
    struct tc {
        const char* name;
        Handle obj;
        Handle port;
        Status want;
    } cases[] = {
        {"event", newEvent(), p, Status::OK},
        {"socket", call(kSysSocketCreate).H0, p, Status::OK},
        {"process", root, p, Status::OK},
        {"channel", a, p, Status::OK},
        {"port on itself", p, p, Status::OK},
        {"thread", call(kSysThreadCreate).H0, p, Status::NotSupported},
        {"job", call(kSysJobCreate).H0, p, Status::NotSupported},
        {"log", root + 1, p, Status::NotSupported},
        {"missing object", 777777, p, Status::BadHandle},
        {"channel as port", a, b, Status::BadHandle},
        {"missing port", a, 0, Status::BadHandle},
        {"missing port before the type", root + 1, 0, Status::BadHandle},
    };
    // The accepted rows leave registrations with key 1 behind on `p`, among them one on `a` and
    // one on `p` itself. The drains below expect no 1, so they also show that those stay silent.
    for (const tc& c : cases)
        EXPECT_EQ(
            call(kSysWaitAsync, SyscallArgs{.H0 = c.obj, .H1 = c.port, .U0 = 1, .U1 = 1}).Status,
            c.want)
            << c.name;
    // No right is tested on either handle.
    Handle bareObj = KernelTestPeer::grant(*k, root, b, RightNone);
    Handle barePort = KernelTestPeer::grant(*k, root, p, RightNone);
    watch(bareObj, barePort, 5, 0x1);
    // Writing on `a` fires on `b`, the object behind `bareObj`, so key 5 arrives; the key 1
    // registration on `a` would need a write from `b`.
    ASSERT_EQ(write(a, "x"), Status::OK);
    EXPECT_THAT(drain(p), ElementsAre(5u));
    // Events, processes and ports fire nothing on their own.
    Handle e = newEvent();
    watch(e, p, 6, ~0u);
    watch(p, p, 8, ~0u);
    // Signalling the event changes its word but queues no packet, else key 6 would come out ahead
    // of 3. Queueing on `p` likewise adds only its own packet, not key 8.
    ASSERT_EQ(call(kSysObjectSignal, SyscallArgs{.H0 = e, .U0 = 1}).Status, Status::OK);
    ASSERT_EQ(call(kSysPortQueue, SyscallArgs{.H0 = p, .U0 = 3}).Status, Status::OK);
    EXPECT_THAT(drain(p), ElementsAre(3u));
    EXPECT_THAT(drain(p), IsEmpty());
}

}  // namespace
}  // namespace zelko::kernel
