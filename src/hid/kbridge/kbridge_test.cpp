#include "hid/kbridge/kbridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/net.h"
#include "base/testing.h"
#include "core/kernel/call_numbers.h"

namespace zelko::kbridge {
namespace {

using base::testing::HasError;
using base::testing::IsOk;

std::pair<base::Fd, base::Fd> streamPair() {
    int sv[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    return {base::Fd(sv[0]), base::Fd(sv[1])};
}

// One machine: a kernel with the channel pair whose second end a bridge serves.
struct machine {
    machine() : boot(kernel::Boot()) {
        kernel::SyscallArgs a;
        a.Str = "kbridge";
        kernel::SyscallResult r = call(kernel::kSysChannelCreate, a);
        local = r.H0;
        served = r.H1;
    }
    kernel::SyscallResult call(int64_t number, const kernel::SyscallArgs& a) {
        return boot.kernel->Syscall(boot.root, number, a);
    }
    kernel::Status write(kernel::Handle h, std::string_view bytes,
                         std::vector<kernel::Handle> handles = {}) {
        kernel::SyscallArgs a;
        a.H0 = h;
        a.Data.assign(bytes.begin(), bytes.end());
        a.Hdls = std::move(handles);
        return call(kernel::kSysChannelWrite, a).Status;
    }
    // The next message at `h`, waiting up to two seconds.
    std::optional<kernel::SyscallResult> read(kernel::Handle h) {
        for (int i = 0; i < 400; ++i) {
            kernel::SyscallArgs a;
            a.H0 = h;
            kernel::SyscallResult r = call(kernel::kSysChannelRead, a);
            if (r.Status.IsOK()) return r;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return std::nullopt;
    }
    std::string text(kernel::Handle h) {
        auto r = read(h);
        return r ? std::string(r->Data.begin(), r->Data.end()) : "<nothing>";
    }
    void close(kernel::Handle h) {
        kernel::SyscallArgs a;
        a.H0 = h;
        (void)call(kernel::kSysHandleClose, a);
    }
    std::unique_ptr<Bridge> bridge(base::Fd stream, base::Budget* inward = nullptr) {
        return Bridge::New(*boot.kernel, boot.root, served, std::move(stream), inward);
    }

    kernel::BootResult boot;
    kernel::Handle local = 0;
    kernel::Handle served = 0;
};

bool eventually(const std::function<bool()>& cond) {
    for (int i = 0; i < 400; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return cond();
}

TEST(KernelBridge, TwoKernelsExchangeMessagesInOrder) {
    machine a, b;
    // Queued before any stream is there; the empty one crosses as an empty message.
    for (std::string_view m : {"one", "", "three"}) ASSERT_TRUE(a.write(a.local, m).IsOK());
    auto [sa, sb] = streamPair();
    auto ba = a.bridge(std::move(sa));
    auto bb = b.bridge(std::move(sb));
    ASSERT_THAT(ba->Start(), IsOk());
    ASSERT_THAT(bb->Start(), IsOk());
    EXPECT_EQ(b.text(b.local), "one");
    EXPECT_EQ(b.text(b.local), "");
    EXPECT_EQ(b.text(b.local), "three");
    ASSERT_TRUE(b.write(b.local, "pong:one").IsOK());
    EXPECT_EQ(a.text(a.local), "pong:one");
}

TEST(KernelBridge, HandlesNeverCrossAndAreNotKept) {
    machine a, b;
    auto [sa, sb] = streamPair();
    auto ba = a.bridge(std::move(sa));
    auto bb = b.bridge(std::move(sb));
    ASSERT_THAT(ba->Start(), IsOk());
    ASSERT_THAT(bb->Start(), IsOk());
    // A channel whose one end travels with a message: once the bridge has dropped that end,
    // the end left here sees its peer gone.
    kernel::SyscallArgs create;
    create.Str = "carried";
    kernel::SyscallResult pair = a.call(kernel::kSysChannelCreate, create);
    ASSERT_TRUE(a.write(a.local, "with a handle", {pair.H1}).IsOK());
    auto got = b.read(b.local);
    ASSERT_TRUE(got);
    EXPECT_EQ(std::string(got->Data.begin(), got->Data.end()), "with a handle");
    EXPECT_TRUE(got->Hdls.empty());
    EXPECT_TRUE(eventually([&] {
        kernel::SyscallArgs r;
        r.H0 = pair.H0;
        return a.call(kernel::kSysChannelRead, r).Status == kernel::Status::PeerClosed;
    }));
}

TEST(KernelBridge, APeerGoneEndsTheOutwardPumpOnlyAfterItsQueue) {
    machine a, b;
    auto [sa, sb] = streamPair();
    auto ba = a.bridge(std::move(sa));
    auto bb = b.bridge(std::move(sb));
    ASSERT_TRUE(a.write(a.local, "last words").IsOK());
    a.close(a.local);
    ASSERT_THAT(ba->Start(), IsOk());
    ASSERT_THAT(bb->Start(), IsOk());
    EXPECT_EQ(b.text(b.local), "last words");
    EXPECT_TRUE(eventually([&] { return ba->OutwardDone(); }));
    // The stream is still there, so the inward pump goes on.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(ba->InwardDone());
    ba->Stop();
    EXPECT_TRUE(ba->InwardDone());
}

TEST(KernelBridge, OverlongAndCutFramesWriteNothing) {
    struct streamCase {
        std::string name;
        std::string bytes;  // what the far side sends before it closes
    };
    const std::vector<streamCase> cases = {
        {"length then end", std::string("\0\0\0\x05", 4) + "ab"},
        {"half a length", std::string("\0\0", 2)},
        {"over the cap", std::string("\x7f\xff\xff\xff", 4) + "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        machine a;
        auto [sa, far] = streamPair();
        auto ba = a.bridge(std::move(sa));
        ASSERT_THAT(ba->Start(), IsOk());
        ASSERT_THAT(base::SendAll(far, c.bytes), IsOk());
        far.reset();
        EXPECT_TRUE(eventually([&] { return ba->InwardDone(); }));
        kernel::SyscallArgs r;
        r.H0 = a.local;
        EXPECT_FALSE(a.call(kernel::kSysChannelRead, r).Status.IsOK());
    }
    auto [w, r] = streamPair();
    ASSERT_THAT(base::SendAll(w, std::string("\x01\0\0\x01", 4)), IsOk());
    EXPECT_THAT(ReadFrame(r), HasError(base::ErrorCode::Malformed));
    EXPECT_THAT(WriteFrame(w, std::string(kMaxFrame + 1, 'x')),
                HasError(base::ErrorCode::InvalidArgument));
}

// Streams that announce the largest frame and send part of it hold no more than the shared
// inward buffer together: the one that would pass it ends, and the others are still served.
TEST(KernelBridge, FramesComingInShareOneBuffer) {
    base::Budget inward(size_t{3} << 19);  // 1.5 MiB
    machine a, b, c;
    auto [sa, fa] = streamPair();
    auto [sb, fb] = streamPair();
    auto [sc, fc] = streamPair();
    auto ba = a.bridge(std::move(sa), &inward);
    auto bb = b.bridge(std::move(sb), &inward);
    auto bc = c.bridge(std::move(sc), &inward);
    for (auto* br : {ba.get(), bb.get(), bc.get()}) ASSERT_THAT(br->Start(), IsOk());
    // 600 KiB of 16 MiB: each body grows to 1 MiB for them, and two would pass the buffer.
    const std::string part = std::string("\x01\0\0\0", 4) + std::string(600 << 10, 'x');
    std::thread sendA([&f = fa, &part] { (void)base::SendAll(f, part); });
    std::thread sendB([&f = fb, &part] { (void)base::SendAll(f, part); });
    EXPECT_TRUE(eventually([&] { return ba->InwardDone() || bb->InwardDone(); }));
    EXPECT_LE(inward.Held(), inward.Total());
    ASSERT_THAT(WriteFrame(fc, "small"), IsOk());
    EXPECT_EQ(c.text(c.local), "small");
    // What the frames held goes back as their streams end.
    // NOTE: shut down, not closed, while a sender may still wait on them.
    ::shutdown(fa.get(), SHUT_RDWR);
    ::shutdown(fb.get(), SHUT_RDWR);
    sendA.join();
    sendB.join();
    EXPECT_TRUE(eventually([&] { return inward.Held() == 0; }));
    kernel::SyscallArgs r;
    r.H0 = a.local;
    EXPECT_FALSE(a.call(kernel::kSysChannelRead, r).Status.IsOK());
}

TEST(KernelBridge, AnOverlongLocalMessageIsDroppedAndTheLinkGoesOn) {
    machine a, b;
    auto [sa, sb] = streamPair();
    auto ba = a.bridge(std::move(sa));
    auto bb = b.bridge(std::move(sb));
    ASSERT_TRUE(a.write(a.local, std::string(kMaxFrame + 1, 'x')).IsOK());
    ASSERT_THAT(ba->Start(), IsOk());
    ASSERT_THAT(bb->Start(), IsOk());
    // The overlong message fills the channel's queue alone until the pump has taken it.
    EXPECT_TRUE(eventually([&] { return a.write(a.local, "small").IsOK(); }));
    EXPECT_EQ(b.text(b.local), "small");
}

}  // namespace
}  // namespace zelko::kbridge
