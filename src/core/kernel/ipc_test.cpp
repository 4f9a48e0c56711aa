// Channels, sockets and ports (the kSysChannel*, kSysPort* and kSysSocket* calls) and
// CreateServiceChannel.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/kernel/channel.h"
#include "core/kernel/ipc_testing.h"
#include "core/kernel/port.h"

namespace zelko::kernel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

using ChannelTest = IpcKernelTest;

TEST_F(ChannelTest, CreateNamesBothEndsAndLogs) {
    auto [a, b] = channelPair("pipe");
    auto ia = call(kSysObjectInfo, SyscallArgs{.H0 = a}).Info;
    auto ib = call(kSysObjectInfo, SyscallArgs{.H0 = b}).Info;
    EXPECT_EQ(ia->Name, "pipe:0");
    EXPECT_EQ(ib->Name, "pipe:1");
    EXPECT_EQ(ia->Type, ObjectType::Channel);
    // The two ends are made together, so their koids are neighbours; the log line checked below
    // names both.
    EXPECT_EQ(ib->Koid, ia->Koid + 1);
    EXPECT_EQ(Bits(ia->Rights), 0x1FEu);
    EXPECT_EQ(Bits(ib->Rights), 0x1FEu);
    EXPECT_THAT(k->kernelLog().format(0),
                HasSubstr(base::Sprintf("DEBUG kernel       Channel created: pipe (koid=%d,%d) "
                                        "by root\n",
                                        ia->Koid, ib->Koid)));

    // Without a name from the caller, sysChannelCreate uses "channel" as the base, and each end
    // adds its own suffix.
    auto [c, d] = channelPair();
    EXPECT_EQ(call(kSysObjectInfo, SyscallArgs{.H0 = c}).Info->Name, "channel:0");
    EXPECT_EQ(call(kSysObjectInfo, SyscallArgs{.H0 = d}).Info->Name, "channel:1");
}

TEST_F(ChannelTest, MessagesCrossToThePeerInOrder) {
    // Each end has a queue of its own, so the two messages going one way and the one coming back
    // do not mix, whatever order they are read in.
    auto [a, b] = channelPair();
    ASSERT_EQ(write(a, "one"), Status::OK);
    ASSERT_EQ(write(a, "two"), Status::OK);
    ASSERT_EQ(write(b, "back"), Status::OK);
    // Reading an empty end whose peer is open is -9, not -13.
    EXPECT_EQ(call(kSysChannelRead, SyscallArgs{.H0 = a}).Data, Bytes("back"));
    EXPECT_EQ(call(kSysChannelRead, SyscallArgs{.H0 = a}).Status, Status::BufferTooSmall);
    EXPECT_EQ(Text(call(kSysChannelRead, SyscallArgs{.H0 = b}).Data), "one");
    EXPECT_EQ(Text(call(kSysChannelRead, SyscallArgs{.H0 = b}).Data), "two");
    EXPECT_EQ(call(kSysChannelRead, SyscallArgs{.H0 = b}).Status, Status::BufferTooSmall);
    // An empty message is a message.
    ASSERT_EQ(write(a, ""), Status::OK);
    SyscallResult r = call(kSysChannelRead, SyscallArgs{.H0 = b});
    EXPECT_EQ(r.Status, Status::OK);
    EXPECT_TRUE(r.Data.empty());
}

TEST_F(ChannelTest, HandleAndRightChecks) {
    auto [a, b] = channelPair();
    Handle port = newPort();
    // These are second handles to the same two ends, each lacking just the one right that the call
    // under test asks for.
    Handle noWrite = KernelTestPeer::grant(*k, root, a, RightsAll & ~RightWrite);
    Handle noRead = KernelTestPeer::grant(*k, root, b, RightsAll & ~RightRead);
    // The lookup asks for an object of a given type, so a live handle to a port is answered like
    // no handle at all, with BadHandle. AccessDenied needs the right type and a missing right.
    expectStatuses({
        {"write on nothing", kSysChannelWrite, 9999999, Status::BadHandle},
        {"write on a port", kSysChannelWrite, port, Status::BadHandle},
        {"write without write right", kSysChannelWrite, noWrite, Status::AccessDenied},
        {"read on nothing", kSysChannelRead, 0, Status::BadHandle},
        {"read on a port", kSysChannelRead, port, Status::BadHandle},
        {"read without read right", kSysChannelRead, noRead, Status::AccessDenied},
        {"socket write on a channel", kSysSocketWrite, a, Status::BadHandle},
        {"socket read on a channel", kSysSocketRead, a, Status::BadHandle},
    });
    // A refused write must leave nothing behind: `b` still answers as an empty end whose peer is
    // open.
    EXPECT_EQ(call(kSysChannelRead, SyscallArgs{.H0 = b}).Status, Status::BufferTooSmall);
}

TEST_F(ChannelTest, RingHolds4096Messages) {
    auto [a, b] = channelPair();
    // Short messages fill the ring by count, far from the cap on bytes. Number 4097 is refused,
    // and reading one message makes room for exactly one more.
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(write(a, std::to_string(i)), Status::OK) << i;
    EXPECT_EQ(write(a, "over"), Status::NoMemory);
    EXPECT_EQ(Text(call(kSysChannelRead, SyscallArgs{.H0 = b}).Data), "0");
    EXPECT_EQ(write(a, "again"), Status::OK);
    EXPECT_EQ(write(a, "over"), Status::NoMemory);
    // The other direction has a ring of its own.
    EXPECT_EQ(write(b, "reply"), Status::OK);
    // Message 0 was read above, so 1 to 4095 come next and "again", which took the freed slot,
    // comes last: reusing a slot must not change the order.
    for (int i = 1; i < 4096; ++i)
        ASSERT_EQ(Text(call(kSysChannelRead, SyscallArgs{.H0 = b}).Data), std::to_string(i));
    EXPECT_EQ(Text(call(kSysChannelRead, SyscallArgs{.H0 = b}).Data), "again");
}

TEST_F(ChannelTest, QueuedBytesAreCappedButALoneLargeMessageFits) {
    auto [a, b] = channelPair();
    // Two halves fill the cap exactly, so the next single byte is refused although only two of the
    // 4096 message slots are in use.
    const std::string half(channel::kCapacityBytes / 2, 'h');
    EXPECT_EQ(write(a, half), Status::OK);
    EXPECT_EQ(write(a, half), Status::OK);
    EXPECT_EQ(write(a, "x"), Status::NoMemory);  // one byte past the cap
    EXPECT_EQ(write(b, "reply"), Status::OK);    // the other direction has a cap of its own
    EXPECT_EQ(call(kSysChannelRead, SyscallArgs{.H0 = b}).Data.size(), half.size());
    EXPECT_EQ(write(a, half), Status::OK);  // reading gave the room back
    EXPECT_EQ(write(a, "x"), Status::NoMemory);
    // Both halves have to be read first, because the oversized message below is accepted only by
    // an empty queue.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(call(kSysChannelRead, SyscallArgs{.H0 = b}).Data.size(), half.size());

    // A message over the cap goes into an empty queue, and nothing more joins it.
    const std::string large(channel::kCapacityBytes + 1, 'l');
    EXPECT_EQ(write(a, large), Status::OK);
    EXPECT_EQ(write(a, "x"), Status::NoMemory);
    EXPECT_EQ(call(kSysChannelRead, SyscallArgs{.H0 = b}).Data.size(), large.size());
    EXPECT_EQ(write(a, "x"), Status::OK);
}

TEST_F(ChannelTest, TransferMovesHandlesToTheReader) {
    auto [a, b] = channelPair();
    Handle ev = newEvent();
    // A second handle to the same event with fewer rights, so the test can see that each handle
    // travels with its own rights and not with those of the object's first handle.
    Handle evLess = KernelTestPeer::grant(*k, root, ev, RightTransfer | RightWait);
    Koid evKoid = call(kSysObjectInfo, SyscallArgs{.H0 = ev}).Info->Koid;
    child c = startChild(b);
    ASSERT_EQ(c.handles.size(), 2u);
    // The channel end passed to startChild is the first of the child's two handles. Its number
    // also identifies the child as the caller in the Syscall calls below.
    Handle childEnd = c.handles[0].Handle;

    ASSERT_EQ(write(a, "gift", {ev, evLess}), Status::OK);
    // Gone from the writer: no longer in its table, no longer naming it as a caller.
    EXPECT_EQ(call(kSysObjectInfo, SyscallArgs{.H0 = ev}).Status, Status::BadHandle);
    EXPECT_EQ(k->ProcKoid(ev), 0u);
    EXPECT_EQ(k->ProcKoid(evLess), 0u);

    SyscallResult r = k->Syscall(childEnd, kSysChannelRead, SyscallArgs{.H0 = childEnd});
    ASSERT_EQ(r.Status, Status::OK);
    EXPECT_EQ(Text(r.Data), "gift");
    ASSERT_EQ(r.Hdls.size(), 2u);
    for (Handle h : r.Hdls) {
        // The reader gets freshly reserved numbers; the ones the writer used are not carried over
        // with the objects.
        EXPECT_NE(h, ev);
        EXPECT_NE(h, evLess);
        // The new number identifies its new owner.
        EXPECT_EQ(k->ProcKoid(h), c.koid);
        EXPECT_EQ(k->Syscall(h, kSysObjectInfo, SyscallArgs{.H0 = h}).Info->Koid, evKoid);
    }
    // The handles arrive in the order of the writer's list, so the first has the full rights and
    // the second just the two it was granted with.
    EXPECT_EQ(Bits(k->Syscall(childEnd, kSysObjectInfo, SyscallArgs{.H0 = r.Hdls[0]}).Info->Rights),
              0x1FEu);
    EXPECT_EQ(Bits(k->Syscall(childEnd, kSysObjectInfo, SyscallArgs{.H0 = r.Hdls[1]}).Info->Rights),
              Bits(RightTransfer | RightWait));
    // The root process no longer holds the child's end either.
    EXPECT_EQ(handlesOf(c.koid).size(), 4u);
}

TEST_F(ChannelTest, RefusedTransferMovesNothing) {
    auto [a, b] = channelPair();
    Handle ev = newEvent();
    // Names the same event as `ev` but may not be transferred, so a list holding both has one good
    // and one refused handle.
    Handle fixed = KernelTestPeer::grant(*k, root, ev, RightsAll & ~RightTransfer);
    struct tc {
        const char* name;
        std::vector<Handle> hdls;
        Status want;
    } cases[] = {
        {"missing handle after a good one", {ev, 4242424}, Status::BadHandle},
        {"handle without transfer right", {ev, fixed}, Status::AccessDenied},
        {"first failure decides", {fixed, 4242424}, Status::AccessDenied},
        {"handle named twice", {ev, ev}, Status::InvalidArgs},
    };
    // Handles are checked in list order before anything moves, which is why {fixed, 4242424}
    // reports the missing right and not the unknown handle. The check for repeats comes after that
    // loop. After each refusal `ev` must still exist and still name the root process, even where
    // it stood first in the list and had passed its own check.
    for (const tc& c : cases) {
        EXPECT_EQ(write(a, "x", c.hdls), c.want) << c.name;
        EXPECT_EQ(call(kSysObjectInfo, SyscallArgs{.H0 = ev}).Status, Status::OK) << c.name;
        EXPECT_EQ(k->ProcKoid(ev), rootKoid()) << c.name;
    }
    // None of the four refused writes may have queued its "x".
    EXPECT_EQ(call(kSysChannelRead, SyscallArgs{.H0 = b}).Status, Status::BufferTooSmall);
}

TEST_F(ChannelTest, WriteRefusedByAFullPeerKeepsTheHandles) {
    auto [a, b] = channelPair();
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(write(a, "x"), Status::OK);
    Handle ev = newEvent();
    // The peer is asked for room before the handles leave the writer's table. In the opposite
    // order this refusal would lose the event, as no message would be left to carry it.
    EXPECT_EQ(write(a, "x", {ev}), Status::NoMemory);
    EXPECT_EQ(call(kSysObjectInfo, SyscallArgs{.H0 = ev}).Status, Status::OK);
    EXPECT_EQ(k->ProcKoid(ev), rootKoid());
}

TEST_F(ChannelTest, EndpointTravelsThroughItsOwnChannel) {
    auto [a, b] = channelPair();
    Koid aKoid = call(kSysObjectInfo, SyscallArgs{.H0 = a}).Info->Koid;
    // The only handle to this end is dropped by the very write that goes through it. From then on
    // the queued message keeps the end alive, until `b` is read and the end gets a new handle.
    ASSERT_EQ(write(a, "self", {a}), Status::OK);
    EXPECT_EQ(call(kSysObjectInfo, SyscallArgs{.H0 = a}).Status, Status::BadHandle);
    SyscallResult r = call(kSysChannelRead, SyscallArgs{.H0 = b});
    ASSERT_EQ(r.Hdls.size(), 1u);
    EXPECT_EQ(call(kSysObjectInfo, SyscallArgs{.H0 = r.Hdls[0]}).Info->Koid, aKoid);
    // The returned end works as the old one did.
    EXPECT_EQ(write(r.Hdls[0], "again"), Status::OK);
    EXPECT_EQ(Text(call(kSysChannelRead, SyscallArgs{.H0 = b}).Data), "again");
    // An end queued on itself, with every handle closed, is cut free at teardown (the
    // sanitizer's leak check sees to it).
    ASSERT_EQ(write(r.Hdls[0], "loop", {b}), Status::OK);
    // The message just written lies in the queue of `b` and carries `b` itself, so that end now
    // holds a message that holds the end. This close removes the last handle to the pair, and
    // reference counts alone could not free it.
    EXPECT_EQ(call(kSysHandleClose, SyscallArgs{.H0 = r.Hdls[0]}).Status, Status::OK);
}

TEST_F(ChannelTest, CloseLeavesOtherHandlesAndThePeerWorking) {
    auto [a, b] = channelPair();
    // An end counts as open while at least one handle names it, so closing `b` must not look like
    // a closed peer to the writer at `a`.
    Handle b2 = call(kSysHandleDup, SyscallArgs{.H0 = b}).H0;
    ASSERT_EQ(call(kSysHandleClose, SyscallArgs{.H0 = b}).Status, Status::OK);
    ASSERT_EQ(write(a, "still"), Status::OK);
    EXPECT_EQ(Text(call(kSysChannelRead, SyscallArgs{.H0 = b2}).Data), "still");
}

TEST_F(ChannelTest, PeerThatNobodyNamesIsMissing) {
    auto [a, b] = channelPair();
    // Written before the close, so `a` has a message waiting when its peer goes away. The message
    // must come out first, and PeerClosed may show only once the queue is empty.
    ASSERT_EQ(write(b, "last words"), Status::OK);
    ASSERT_EQ(call(kSysHandleClose, SyscallArgs{.H0 = b}).Status, Status::OK);
    EXPECT_EQ(write(a, "x"), Status::PeerClosed);
    // What was queued before is still read; then the missing peer shows.
    EXPECT_EQ(Text(call(kSysChannelRead, SyscallArgs{.H0 = a}).Data), "last words");
    EXPECT_EQ(call(kSysChannelRead, SyscallArgs{.H0 = a}).Status, Status::PeerClosed);
    SyscallResult w = call(kSysWaitMany, SyscallArgs{.U0 = 0, .Hdls = {a}});
    EXPECT_EQ(w.Status, Status::OK);
    EXPECT_EQ(w.Data, (std::vector<uint8_t>{2, 0, 0, 0}));
}

TEST_F(ChannelTest, PolicyOfTheCallersJob) {
    // A child in a job whose policy denies channels, then one whose policy kills.
    for (auto [action, killed] : {std::pair{PolicyDeny, false}, std::pair{PolicyKill, true}}) {
        Handle j = call(kSysJobCreate, SyscallArgs{.Str = "jail"}).H0;
        // The two policies differ only in the action. Both refuse the call with AccessDenied, and
        // the difference shows in the state of the job afterwards: "active" for deny, "killed" for
        // kill.
        std::string policy = base::Sprintf("[{\"cond\":2,\"action\":%d}]", action);
        ASSERT_EQ(call(kSysJobSetPolicy, SyscallArgs{.H0 = j, .Data = Bytes(policy)}).Status,
                  Status::OK);
        SyscallResult p = call(kSysProcessCreate, SyscallArgs{.H0 = j, .Str = "inmate"});
        ASSERT_EQ(call(kSysProcessStart, SyscallArgs{.H0 = p.H0}).Status, Status::OK);
        // The call has to come from inside the job, so it is made with the handle the new process
        // itself holds, and not with one held by the root process.
        Handle self = handlesOf(p.Value).back().Handle;
        SyscallResult r = k->Syscall(self, kSysChannelCreate, {});
        EXPECT_EQ(r.Status, Status::AccessDenied);
        EXPECT_EQ(r.H0, 0);
        // The policy is tested before a channel is made, so the process is left with the single
        // handle it had.
        EXPECT_EQ(handlesOf(p.Value).size(), 1u);
        EXPECT_EQ(call(kSysJobInfo, SyscallArgs{.H0 = j}).Info->Extra["state"],
                  killed ? "killed" : "active");
    }
    // The root process belongs to no job and is never tested.
    EXPECT_EQ(call(kSysChannelCreate).Status, Status::OK);
}

using SocketTest = IpcKernelTest;

TEST_F(SocketTest, StreamAcrossThePair) {
    SyscallResult s = call(kSysSocketCreate, SyscallArgs{.Str = "tty"});
    ASSERT_EQ(s.Status, Status::OK);
    EXPECT_EQ(call(kSysObjectInfo, SyscallArgs{.H0 = s.H0}).Info->Name, "tty:0");
    EXPECT_EQ(call(kSysObjectInfo, SyscallArgs{.H0 = s.H1}).Info->Name, "tty:1");
    EXPECT_EQ(call(kSysObjectInfo, SyscallArgs{.H0 = s.H1}).Info->Type, ObjectType::Socket);
    EXPECT_EQ(call(kSysObjectInfo, SyscallArgs{.H0 = call(kSysSocketCreate).H0}).Info->Name,
              "socket:0");

    // The two writes make 11 bytes, "hello world", and the reads below take them as 1, 3 and 7.
    // The last one spans both writes. An empty socket then answers ShouldWait, where an empty
    // channel answers BufferTooSmall.
    EXPECT_EQ(call(kSysSocketWrite, SyscallArgs{.H0 = s.H0, .Data = Bytes("hello ")}).Value, 6u);
    EXPECT_EQ(call(kSysSocketWrite, SyscallArgs{.H0 = s.H0, .Data = Bytes("world")}).Value, 5u);
    // No message boundaries: a read takes what is there, up to U0.
    EXPECT_EQ(Text(call(kSysSocketRead, SyscallArgs{.H0 = s.H1, .U0 = 1}).Data), "h");
    EXPECT_EQ(Text(call(kSysSocketRead, SyscallArgs{.H0 = s.H1, .U0 = 3}).Data), "ell");
    EXPECT_EQ(Text(call(kSysSocketRead, SyscallArgs{.H0 = s.H1}).Data), "o world");
    EXPECT_EQ(call(kSysSocketRead, SyscallArgs{.H0 = s.H1}).Status, Status::ShouldWait);
    EXPECT_EQ(call(kSysSocketRead, SyscallArgs{.H0 = s.H0}).Status, Status::ShouldWait);
}

TEST_F(SocketTest, BufferHolds64KiB) {
    SyscallResult s = call(kSysSocketCreate);
    std::vector<uint8_t> big(70000);
    // Multiplying by 7 makes neighbouring bytes differ, and the pattern repeats only after 256 of
    // them, so data shifted by a few places is noticed.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    SyscallResult w = call(kSysSocketWrite, SyscallArgs{.H0 = s.H0, .Data = big});
    EXPECT_EQ(w.Status, Status::OK);
    // A write larger than the free room is not an error: of 70000 bytes 65536 are taken, and Value
    // tells the caller how many. Only a buffer with no room at all answers NoMemory, as the next
    // write shows.
    EXPECT_EQ(w.Value, 65536u);
    EXPECT_EQ(call(kSysSocketWrite, SyscallArgs{.H0 = s.H0, .Data = Bytes("x")}).Status,
              Status::NoMemory);

    // U0 of 0 or above 64 KiB reads at most 64 KiB.
    SyscallResult r = call(kSysSocketRead, SyscallArgs{.H0 = s.H1, .U0 = 100000});
    ASSERT_EQ(r.Data.size(), 65536u);
    EXPECT_TRUE(std::equal(r.Data.begin(), r.Data.end(), big.begin()));

    // Wrap-around: the ring's counters keep growing past its size.
    for (int round = 0; round < 3; ++round) {
        // Each round starts and ends with an empty buffer. It fills 65536 bytes, reads 1000 and
        // writes again, which finds room for just the first 1000 bytes of `big`. The full read
        // then gives bytes 1000 to 65535 of the first write followed by 0 to 999 of the second,
        // hence big[1000] at the front and big[999] at the end. A round moves 66536 bytes, so the
        // next one starts 1000 places further on in the ring.
        EXPECT_EQ(call(kSysSocketWrite, SyscallArgs{.H0 = s.H0, .Data = big}).Value, 65536u);
        EXPECT_EQ(call(kSysSocketRead, SyscallArgs{.H0 = s.H1, .U0 = 1000}).Data.size(), 1000u);
        EXPECT_EQ(call(kSysSocketWrite, SyscallArgs{.H0 = s.H0, .Data = big}).Value, 1000u);
        r = call(kSysSocketRead, SyscallArgs{.H0 = s.H1, .U0 = 0});
        ASSERT_EQ(r.Data.size(), 65536u);
        EXPECT_EQ(r.Data[0], big[1000]);
        EXPECT_EQ(r.Data[65535], big[999]);
    }
}

TEST_F(SocketTest, ZeroLengthWriteStillFires) {
    SyscallResult s = call(kSysSocketCreate);
    Handle port = newPort();
    watch(s.H1, port, 77, 0x01);
    // No bytes are taken and Value is 0, yet the write succeeds, and the watch on the other end
    // must put its key in the port exactly once.
    SyscallResult w = call(kSysSocketWrite, SyscallArgs{.H0 = s.H0});
    EXPECT_EQ(w.Status, Status::OK);
    EXPECT_EQ(w.Value, 0u);
    EXPECT_THAT(drain(port), ElementsAre(77u));
}

TEST_F(SocketTest, RightsAndMissingPeer) {
    SyscallResult s = call(kSysSocketCreate);
    Handle noWrite = KernelTestPeer::grant(*k, root, s.H0, RightsAll & ~RightWrite);
    Handle noRead = KernelTestPeer::grant(*k, root, s.H1, RightsAll & ~RightRead);
    EXPECT_EQ(call(kSysSocketWrite, SyscallArgs{.H0 = noWrite, .Data = Bytes("x")}).Status,
              Status::AccessDenied);
    EXPECT_EQ(call(kSysSocketRead, SyscallArgs{.H0 = noRead}).Status, Status::AccessDenied);
    ASSERT_EQ(call(kSysSocketWrite, SyscallArgs{.H0 = s.H1, .Data = Bytes("bye")}).Status,
              Status::OK);
    // Two handles name this end, the original and the one without the read right. Both have to be
    // closed before the writer at the other end sees PeerClosed.
    ASSERT_EQ(call(kSysHandleClose, SyscallArgs{.H0 = s.H1}).Status, Status::OK);
    ASSERT_EQ(call(kSysHandleClose, SyscallArgs{.H0 = noRead}).Status, Status::OK);
    EXPECT_EQ(call(kSysSocketWrite, SyscallArgs{.H0 = s.H0, .Data = Bytes("x")}).Status,
              Status::PeerClosed);
    // Bytes buffered before the close are still delivered; the read reports the closed peer only
    // when nothing is left.
    EXPECT_EQ(Text(call(kSysSocketRead, SyscallArgs{.H0 = s.H0}).Data), "bye");
    EXPECT_EQ(call(kSysSocketRead, SyscallArgs{.H0 = s.H0}).Status, Status::PeerClosed);
}

using PortTest = IpcKernelTest;

TEST_F(PortTest, QueueAndWaitCarryKeyAnd32Bytes) {
    SyscallResult p = call(kSysPortCreate, SyscallArgs{.Str = "inbox"});
    ASSERT_EQ(p.Status, Status::OK);
    auto info = call(kSysObjectInfo, SyscallArgs{.H0 = p.H0}).Info;
    EXPECT_EQ(info->Name, "inbox");
    EXPECT_EQ(info->Type, ObjectType::Port);
    EXPECT_THAT(k->kernelLog().format(0),
                HasSubstr(base::Sprintf("Port created: inbox (koid=%d) by root\n", info->Koid)));
    EXPECT_EQ(call(kSysObjectInfo, SyscallArgs{.H0 = newPort()}).Info->Name, "port");

    // A packet carries 32 bytes of data. Forty are offered, so the last eight are cut off without
    // an error, and the three bytes queued next come back filled up with zeros to 32. The bytes
    // start at 1, so the padding cannot be mistaken for data.
    std::vector<uint8_t> forty(40);
    for (size_t i = 0; i < forty.size(); ++i) forty[i] = static_cast<uint8_t>(i + 1);
    ASSERT_EQ(
        call(kSysPortQueue, SyscallArgs{.H0 = p.H0, .U0 = 5, .U1 = 0x1234, .Data = forty}).Status,
        Status::OK);
    ASSERT_EQ(call(kSysPortQueue, SyscallArgs{.H0 = p.H0, .U0 = 6, .Data = {9, 8, 7}}).Status,
              Status::OK);

    SyscallResult w =
        call(kSysPortWait, SyscallArgs{.H0 = p.H0, .U0 = 2});  // 2 is the non-blocking form
    EXPECT_EQ(w.Status, Status::OK);
    EXPECT_EQ(w.Value, 5u);
    EXPECT_EQ(w.Data, std::vector<uint8_t>(forty.begin(), forty.begin() + 32));
    w = call(kSysPortWait, SyscallArgs{.H0 = p.H0});
    EXPECT_EQ(w.Value, 6u);
    std::vector<uint8_t> padded(32);
    padded[0] = 9, padded[1] = 8, padded[2] = 7;
    EXPECT_EQ(w.Data, padded);
    // Both packets are taken, and a wait that does not block answers ShouldWait on an empty port
    // instead of sleeping.
    EXPECT_EQ(call(kSysPortWait, SyscallArgs{.H0 = p.H0}).Status, Status::ShouldWait);

    auto [a, b] = channelPair();
    // A channel handle is live but of the wrong type, which the port calls report as BadHandle.
    // The blocking form makes the same check before it could sleep.
    EXPECT_EQ(call(kSysPortQueue, SyscallArgs{.H0 = a}).Status, Status::BadHandle);
    EXPECT_EQ(call(kSysPortWait, SyscallArgs{.H0 = a}).Status, Status::BadHandle);
    EXPECT_EQ(call(kSysPortWait, SyscallArgs{.H0 = 0, .U0 = 1}).Status, Status::BadHandle);
    // No right is needed.
    Handle bare = KernelTestPeer::grant(*k, root, p.H0, RightNone);
    EXPECT_EQ(call(kSysPortQueue, SyscallArgs{.H0 = bare, .U0 = 1}).Status, Status::OK);
    EXPECT_EQ(call(kSysPortWait, SyscallArgs{.H0 = bare}).Value, 1u);
}

TEST_F(PortTest, RingHolds4096PacketsAndDropsDeliveriesBeyond) {
    Handle p = newPort();
    auto [a, b] = channelPair();
    watch(b, p, 99, 0x01);
    // 4095 packets leave a single slot, which the signal of the channel write below fills. Queued
    // packets and signal deliveries share the same 4096 places.
    for (uint64_t i = 0; i < 4095; ++i)
        ASSERT_EQ(call(kSysPortQueue, SyscallArgs{.H0 = p, .U0 = i}).Status, Status::OK);
    ASSERT_EQ(write(a, "fills the last slot"), Status::OK);
    EXPECT_EQ(call(kSysPortQueue, SyscallArgs{.H0 = p, .U0 = 5000}).Status, Status::NoMemory);
    // The write itself succeeds; only its delivery is dropped.
    EXPECT_EQ(write(a, "dropped delivery"), Status::OK);
    std::vector<uint64_t> keys = drain(p);
    // Keys 0 to 4094 come from the loop and 99 from the first write. A second 99 would make 4097,
    // so the size alone shows that the later delivery was dropped. Draining then makes the port
    // usable again.
    ASSERT_EQ(keys.size(), 4096u);
    EXPECT_EQ(keys[4094], 4094u);
    EXPECT_EQ(keys[4095], 99u);
    EXPECT_EQ(call(kSysPortQueue, SyscallArgs{.H0 = p, .U0 = 1}).Status, Status::OK);
}

TEST_F(PortTest, BlockingWaitDeadline) {
    Handle p = newPort();
    // Deadlines are points on this clock, not durations. It counts nanoseconds from boot, so U1 =
    // 1 below is long past, and now + 50'000'000 is 50 ms ahead.
    uint64_t now = call(kSysClockMono).Value;
    // A deadline already past answers at once.
    EXPECT_EQ(call(kSysPortWait, SyscallArgs{.H0 = p, .U0 = 1, .U1 = 1}).Status, Status::TimedOut);
    auto start = std::chrono::steady_clock::now();
    SyscallResult r = call(kSysPortWait, SyscallArgs{.H0 = p, .U0 = 1, .U1 = now + 50'000'000});
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.Status, Status::TimedOut);
    EXPECT_TRUE(r.Data.empty());
    // The bound is below 50 ms because the deadline was counted from `now`, which was read before
    // `start`; the calls in between use up part of the time.
    EXPECT_GE(waited, std::chrono::milliseconds(40));
    // A packet already there is taken without sleeping, deadline or not.
    ASSERT_EQ(call(kSysPortQueue, SyscallArgs{.H0 = p, .U0 = 3}).Status, Status::OK);
    EXPECT_EQ(call(kSysPortWait, SyscallArgs{.H0 = p, .U0 = 1, .U1 = 1}).Value, 3u);
    // A deadline too far to represent is no deadline (the packet below ends the wait).
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        k->Syscall(root, kSysPortQueue, SyscallArgs{.H0 = p, .U0 = 4});
    });
    // This value is above the limit of 1 << 62 from which sysPortWait takes a deadline as none.
    // Converted to a signed number it would be -1, a moment before boot, and the wait would time
    // out instead of returning key 4.
    EXPECT_EQ(call(kSysPortWait, SyscallArgs{.H0 = p, .U0 = 1, .U1 = ~uint64_t{0}}).Value, 4u);
    later.join();
}

TEST_F(PortTest, BlockedWaitKeepsNoCallOut) {
    Handle p = newPort();
    auto [a, b] = channelPair();
    watch(b, p, 42, 0x01);
    std::atomic<bool> woke{false};
    SyscallResult got;
    std::thread waiter([&] {
        // U0 = 1 asks for the blocking form, and U1 is left at 0, so no deadline can end this
        // wait.
        got = k->Syscall(root, kSysPortWait, SyscallArgs{.H0 = p, .U0 = 1});
        woke = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Other calls run while it sleeps.
    for (int i = 0; i < 200; ++i) {
        // The blocking wait gives up the kernel lock while it sleeps. If it kept the lock, a call
        // that needs it would stand still here, and the write that ends the sleep comes only after
        // this loop, so the test would hang.
        SyscallResult d = call(kSysHandleDup, SyscallArgs{.H0 = root});
        ASSERT_EQ(d.Status, Status::OK);
        ASSERT_EQ(call(kSysHandleClose, SyscallArgs{.H0 = d.H0}).Status, Status::OK);
    }
    EXPECT_EQ(call(kSysDebugRead, SyscallArgs{.U0 = 1}).Status, Status::OK);
    EXPECT_FALSE(woke.load());
    // A signal delivery ends the wait.
    ASSERT_EQ(write(a, "wake up"), Status::OK);
    // `got` is an ordinary variable written by the other thread, so it is read only after the
    // join.
    waiter.join();
    EXPECT_EQ(got.Status, Status::OK);
    EXPECT_EQ(got.Value, 42u);
    EXPECT_EQ(got.Data, std::vector<uint8_t>(32));
}

TEST(PortObjectTest, CloseWakesSleepersAndRefusesQueueing) {
    auto p = std::make_shared<port>("p");
    Status seen;
    std::thread sleeper([&] {
        portPacket out;
        // Without a deadline and with no packet queued, only close() can end this wait.
        seen = p->waitBlocking(std::nullopt, out);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    p->close();
    sleeper.join();
    EXPECT_EQ(seen, Status::BadState);

    portPacket packet;
    packet.Key = 1;
    EXPECT_EQ(p->queue(packet), Status::BadState);
    // Signal deliveries ignore the flag; what is queued can still be taken.
    p->queueNoFail(packet);
    portPacket out;
    // Closing does not discard packets. A blocking wait on a closed port first takes what is
    // queued and reports BadState only when the port is empty. The plain wait() goes on answering
    // ShouldWait there, so it does not tell a closed port from an empty one.
    EXPECT_EQ(p->waitBlocking(std::nullopt, out), Status::OK);
    EXPECT_EQ(out.Key, 1u);
    EXPECT_EQ(p->waitBlocking(std::nullopt, out), Status::BadState);
    EXPECT_EQ(p->wait(out), Status::ShouldWait);
}

// Whatever the spin before sleeping (none, the usual, longer than the packet takes to come),
// a blocking wait takes each packet once, in order, times out at its deadline and wakes on
// close.
TEST(PortObjectTest, BlockingWaitHoldsForEverySpin) {
    using std::chrono::microseconds;
    for (microseconds spin : {microseconds(0), port::kSpin, microseconds(20'000)}) {
        // The spin is set on the class and not on one port, so it also reaches ports made by other
        // tests. The last line of the test puts the usual value back for that reason.
        port::SetSpin(spin);
        auto ping = std::make_shared<port>("ping");
        auto pong = std::make_shared<port>("pong");
        std::thread echo([&] {
            // The echo thread runs until `ping` is closed and empty; the status is then no longer
            // OK and the loop ends, which lets the join below return.
            for (portPacket in; ping->waitBlocking(std::nullopt, in) == Status::OK;) {
                // Every third key is answered 200 µs later than the others, so replies come both
                // nearly at once and after a pause. The 20'000 µs spin outlasts that pause, and
                // the spin of 0 has to sleep through it.
                std::this_thread::sleep_for(microseconds(in.Key % 3 == 0 ? 200 : 0));
                ASSERT_EQ(pong->queue(in), Status::OK);
            }
        });
        // The next key is sent only after the last one has come back, so no more than one packet
        // is under way. A key that was lost, repeated or left over would show at once as a wrong
        // out.Key.
        for (uint64_t key = 1; key <= 50; ++key) {
            portPacket out;
            out.Key = key;
            ASSERT_EQ(ping->queue(out), Status::OK);
            ASSERT_EQ(pong->waitBlocking(std::nullopt, out), Status::OK) << spin.count();
            EXPECT_EQ(out.Key, key) << spin.count();
        }
        ping->close();
        echo.join();
        portPacket out;
        const auto start = std::chrono::steady_clock::now();
        // With the 20 ms spin this deadline falls inside the spin, with a spin of 0 it falls
        // inside the sleep. Either way the wait must report TimedOut and must not return before
        // the 5 ms are over.
        EXPECT_EQ(pong->waitBlocking(start + std::chrono::milliseconds(5), out), Status::TimedOut);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5));
    }
    port::SetSpin(port::kSpin);
}

// Several sleepers on one port, none spinning: each packet is taken once, no sleeper stays
// asleep while a packet waits (a lost wake-up would show as a timeout), and the close wakes
// every sleeper.
TEST(PortObjectTest, EveryPacketWakesASleeper) {
    using namespace std::chrono_literals;
    // With no spin a waiting thread really goes to sleep, so each packet depends on a wake-up and
    // not on a thread that happens to be looking.
    port::SetSpin(0us);
    auto p = std::make_shared<port>("many");
    constexpr int kSleepers = 4;
    constexpr uint64_t kPackets = 2000;
    std::atomic<uint64_t> taken{0};
    std::atomic<int> timeouts{0};
    // Each sleeper appends only to its own vector, so no lock is needed; the main thread reads
    // them after all have been joined.
    std::vector<std::vector<uint64_t>> got(kSleepers);
    std::vector<std::thread> sleepers;
    for (int i = 0; i < kSleepers; ++i) {
        sleepers.emplace_back([&, i] {
            for (;;) {
                portPacket out;
                const Status st = p->waitBlocking(std::chrono::steady_clock::now() + 5s, out);
                if (st == Status::TimedOut) {
                    // A timeout is counted and the thread carries on, so a lost wake-up fails the
                    // count at the end without leaving the remaining packets untaken.
                    ++timeouts;
                    continue;
                }
                if (st != Status::OK) return;  // closed and empty
                got[i].push_back(out.Key);
                ++taken;
            }
        });
    }
    for (uint64_t key = 1; key <= kPackets; ++key) {
        portPacket in;
        in.Key = key;
        ASSERT_EQ(p->queue(in), Status::OK);
        // The pause after every seventh packet gives the sleepers time to empty the port and fall
        // asleep again. The run thus mixes bursts of packets with packets that meet an empty port.
        if (key % 7 == 0) std::this_thread::sleep_for(50us);
    }
    // The 30 s limit turns a lost packet into a failed check instead of an endless wait. The close
    // has to follow the loop and precede the joins, because the sleepers return only when the port
    // is closed and empty.
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (taken.load() < kPackets && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    p->close();
    for (auto& t : sleepers) t.join();
    port::SetSpin(port::kSpin);
    EXPECT_EQ(timeouts.load(), 0);
    std::vector<uint64_t> all;
    for (const auto& g : got) all.insert(all.end(), g.begin(), g.end());
    // Which sleeper gets which key is open, so the keys are compared sorted. With 2000 entries and
    // all[key - 1] == key for 1 to 2000, none was lost and none was taken twice.
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), kPackets);
    for (uint64_t key = 1; key <= kPackets; ++key) EXPECT_EQ(all[key - 1], key);
}

// A wake-up queued under a hold (nested here) reaches the sleeper when the outermost hold
// ends, or at a Flush inside it. A lost one would leave the sleeper asleep until the close.
TEST(PortObjectTest, HeldWakeUpsAreGivenWhenTheHoldEnds) {
    using namespace std::chrono_literals;
    // A spinning thread could find the packet without being woken, and the effect of the hold
    // would not be seen.
    port::SetSpin(0us);
    // Polls instead of sleeping for a fixed time: it returns as soon as the flag is set, and after
    // 10 s at most it reports whatever the flag says.
    auto eventually = [](const std::atomic<bool>& flag) {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (!flag.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(1ms);
        return flag.load();
    };
    enum class given { atTheEnd, byFlush };
    for (given how : {given::atTheEnd, given::byFlush}) {
        SCOPED_TRACE(how == given::atTheEnd ? "at the end" : "by Flush");
        auto p = std::make_shared<port>("held");
        std::atomic<bool> woke{false};
        portPacket got;
        Status seen;
        std::thread sleeper([&] {
            seen = p->waitBlocking(std::nullopt, got);
            woke = true;
        });
        std::this_thread::sleep_for(20ms);
        {
            // The inner hold ends first and is nested, so its end must not be relied on to give
            // the wake-up. What is held back is the wake-up alone; queue() itself succeeds at
            // once.
            wakeHold outer;
            {
                wakeHold inner;
                portPacket in;
                in.Key = 7;
                EXPECT_EQ(p->queue(in), Status::OK);
            }
            if (how == given::byFlush) {
                wakeHold::Flush();
                // Checked while `outer` still exists, so here the wake-up can only have come from
                // the Flush. In the other case the check after the block sees the one given at the
                // end of `outer`.
                EXPECT_TRUE(eventually(woke));
            }
        }
        EXPECT_TRUE(eventually(woke));
        // Lets the join return even if the wake-up was lost. A thread woken by the close would
        // still take the queued packet and report OK, so it is the check of `woke` before this
        // line that catches the loss, not `seen` or `got`.
        p->close();
        sleeper.join();
        EXPECT_EQ(seen, Status::OK);
        EXPECT_EQ(got.Key, 7u);
    }
    port::SetSpin(port::kSpin);
}

using ServiceChannelTest = IpcKernelTest;

TEST_F(ServiceChannelTest, GrantsBothEndsToTheProcess) {
    SyscallResult p = call(kSysProcessCreate, SyscallArgs{.Str = "svchost"});
    // The target is named by its koid, which process creation returns in Value, not by a handle.
    // The process has not been started here and can still be given handles.
    auto [c0, c1] = k->CreateServiceChannel(p.Value, "fshost");
    ASSERT_NE(c0, 0);
    EXPECT_EQ(c1, c0 + 1);
    EXPECT_EQ(k->ProcKoid(c0), p.Value);
    EXPECT_EQ(k->ProcKoid(c1), p.Value);
    std::vector<HandleInfo> hs = handlesOf(p.Value);
    // The process held no handles before, so the pair makes up its whole table, in the order of
    // the two ends.
    ASSERT_EQ(hs.size(), 2u);
    EXPECT_EQ(hs[0].Name, "fshost:0");
    EXPECT_EQ(hs[1].Name, "fshost:1");
    EXPECT_EQ(hs[1].Koid, hs[0].Koid + 1);
    EXPECT_EQ(hs[0].Rights, 0x1FEu);
    // The pair is a working channel.
    ASSERT_EQ(k->Syscall(c0, kSysChannelWrite, SyscallArgs{.H0 = c0, .Data = Bytes("ping")}).Status,
              Status::OK);
    EXPECT_EQ(Text(k->Syscall(c0, kSysChannelRead, SyscallArgs{.H0 = c1}).Data), "ping");

    // The name goes to newChannelPair as it is; the replacement name that sysChannelCreate puts in
    // belongs to the system call alone.
    auto [e0, e1] = k->CreateServiceChannel(rootKoid(), "");
    EXPECT_EQ(call(kSysObjectInfo, SyscallArgs{.H0 = e0}).Info->Name, ":0");
    EXPECT_EQ(call(kSysObjectInfo, SyscallArgs{.H0 = e1}).Info->Name, ":1");

    // A koid that is not in the process map gives two zero handles, and no channel is made.
    EXPECT_EQ(k->CreateServiceChannel(987654321, "nobody"), std::make_pair(Handle{0}, Handle{0}));
    // A killed process is gone from the process map.
    ASSERT_EQ(call(kSysProcessKill, SyscallArgs{.H0 = p.H0}).Status, Status::OK);
    EXPECT_EQ(k->CreateServiceChannel(p.Value, "late"), std::make_pair(Handle{0}, Handle{0}));
}

}  // namespace
}  // namespace zelko::kernel

namespace zelko::kernel {
namespace {

// Run under ThreadSanitizer (the kernel tests carry the tsan label).
TEST(IpcConcurrencyTest, PingPongBesideOtherCallers) {
    BootResult boot = Boot();
    Kernel& k = *boot.kernel;
    const Handle root = boot.root;
    // Every thread calls as the root process, so all of them work on one handle table at the same
    // time.
    auto sys = [&](int64_t n, SyscallArgs a = {}) { return k.Syscall(root, n, std::move(a)); };

    SyscallResult ch = sys(kSysChannelCreate);
    Handle portA = sys(kSysPortCreate).H0;
    Handle portB = sys(kSysPortCreate).H0;
    // Both watches are registered once, before the first write, and must deliver in each of the
    // 2000 rounds. Key 1 tells the pinger that a reply is there, and key 2 tells the ponger that a
    // message is.
    ASSERT_EQ(sys(kSysWaitAsync, SyscallArgs{.H0 = ch.H0, .H1 = portA, .U0 = 1, .U1 = 1}).Status,
              Status::OK);
    ASSERT_EQ(sys(kSysWaitAsync, SyscallArgs{.H0 = ch.H1, .H1 = portB, .U0 = 2, .U1 = 1}).Status,
              Status::OK);

    constexpr int kRounds = 2000;
    std::atomic<int> failures{0};
    std::atomic<bool> done{false};
    // Threads only count failures here; the sum is checked once, after the joins.
    auto check = [&](bool ok) {
        if (!ok) ++failures;
    };
    std::thread pinger([&] {
        for (int i = 0; i < kRounds; ++i) {
            std::string msg = std::to_string(i);
            check(
                sys(kSysChannelWrite, SyscallArgs{.H0 = ch.H0, .Data = Bytes(msg)}).Status.IsOK());
            // The wait comes before the read, as the packet is what says that the reply has
            // arrived. In round 7 the pinger writes "7", the ponger adds a mark, and "7!" must be
            // read back.
            check(sys(kSysPortWait, SyscallArgs{.H0 = portA, .U0 = 1}).Value == 1);
            check(Text(sys(kSysChannelRead, SyscallArgs{.H0 = ch.H0}).Data) == msg + "!");
        }
    });
    std::thread ponger([&] {
        for (int i = 0; i < kRounds; ++i) {
            // The deadline is 10 s ahead in nanoseconds. The pinger waits without one, so both
            // forms of the blocking wait run side by side.
            uint64_t deadline = sys(kSysClockMono).Value + 10'000'000'000;
            check(sys(kSysPortWait, SyscallArgs{.H0 = portB, .U0 = 1, .U1 = deadline}).Value == 2);
            SyscallResult r = sys(kSysChannelRead, SyscallArgs{.H0 = ch.H1});
            r.Data.push_back('!');
            check(sys(kSysChannelWrite, SyscallArgs{.H0 = ch.H1, .Data = r.Data}).Status.IsOK());
        }
    });
    // Others make and drop objects, stream bytes and poll, while the two sleep and wake.
    std::vector<std::thread> others;
    for (int t = 0; t < 3; ++t) {
        others.emplace_back([&, t] {
            // The socket, event and port belong to this one thread, so the exact counts and keys
            // checked below hold although other threads make the same calls.
            SyscallResult s = sys(kSysSocketCreate);
            Handle ev = sys(kSysEventCreate).H0;
            Handle own = sys(kSysPortCreate).H0;
            check(sys(kSysWaitAsync, SyscallArgs{.H0 = s.H1, .H1 = own, .U0 = 9, .U1 = 1})
                      .Status.IsOK());
            for (int i = 0; !done.load(); ++i) {
                // Adding t starts each thread at a different case, so the three tend to do
                // different kinds of work at the same time.
                switch ((i + t) % 4) {
                    case 0: {
                        SyscallResult c = sys(kSysChannelCreate);
                        sys(kSysHandleClose, SyscallArgs{.H0 = c.H0});
                        sys(kSysHandleClose, SyscallArgs{.H0 = c.H1});
                        auto [s0, s1] = k.CreateServiceChannel(k.ProcKoid(root), "svc");
                        sys(kSysHandleClose, SyscallArgs{.H0 = s0});
                        sys(kSysHandleClose, SyscallArgs{.H0 = s1});
                        break;
                    }
                    case 1:
                        // The write fires the watch set up above, which queues key 9 on `own`. The
                        // read and the wait take the bytes and the packet away again, so the next
                        // round finds both the socket and the port empty.
                        check(sys(kSysSocketWrite, SyscallArgs{.H0 = s.H0, .Data = Bytes("abc")})
                                  .Value == 3);
                        check(sys(kSysSocketRead, SyscallArgs{.H0 = s.H1}).Data.size() == 3);
                        check(sys(kSysPortWait, SyscallArgs{.H0 = own, .U0 = 1}).Value == 9);
                        break;
                    case 2:
                        sys(kSysObjectSignal, SyscallArgs{.H0 = ev, .U0 = 1u << t});
                        // Polls the very objects the two main threads are using. Their signals
                        // change from moment to moment, so the answer is not checked.
                        sys(kSysWaitMany, SyscallArgs{.Hdls = {ch.H0, ch.H1, ev, portA}});
                        break;
                    case 3:
                        sys(kSysPortQueue, SyscallArgs{.H0 = own, .U0 = 9});
                        // This wait does not block, but the packet was queued by the line above
                        // and no other thread takes from `own`, so it must be there.
                        check(sys(kSysPortWait, SyscallArgs{.H0 = own}).Value == 9);
                        break;
                }
            }
        });
    }
    pinger.join();
    ponger.join();
    // Set only after the ping-pong is over, so the other threads keep up the load for its whole
    // length. Each of them finishes the case it is in and then stops.
    done = true;
    for (auto& t : others) t.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace zelko::kernel
