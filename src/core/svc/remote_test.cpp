#include "core/svc/remote.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/file.h"
#include "base/testing.h"
#include "core/svc/wire.h"

namespace zelko::svc {
namespace {

using base::ErrorCode;
using base::json::RawJSON;
using base::testing::HasError;
using base::testing::HasErrorText;
using base::testing::IsOk;

// The two ends of a Unix stream socket pair, with a writer on one and a reader on the other.
struct SocketPair {
    static std::pair<int, int> make() {
        int fds[2] = {-1, -1};
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        return {fds[0], fds[1]};
    }
    explicit SocketPair(std::pair<int, int> fds = make())
        : out(fds.first), in(fds.second), writer(fds.first), reader(fds.second) {}

    base::Fd out;
    base::Fd in;
    base::FdWriter writer;
    FdReader reader;
};

std::string header(uint32_t n) {
    return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
            static_cast<char>(n)};
}

// Serves a byte string at most `step` bytes per Read, then an end of stream.
class TrickleReader final : public Reader {
  public:
    TrickleReader(std::string data, size_t step) : data_(std::move(data)), step_(step) {}
    base::Result<size_t> Read(char* buf, size_t n) override {
        size_t k = std::min({n, step_, data_.size() - pos_});
        std::copy_n(data_.data() + pos_, k, buf);
        pos_ += k;
        return k;
    }
    size_t consumed() const { return pos_; }

  private:
    std::string data_;
    size_t step_;
    size_t pos_ = 0;
};

// Records each write; fails the write numbered `failAt` (from 1).
class RecordingWriter final : public base::Writer {
  public:
    explicit RecordingWriter(int failAt = 0) : failAt_(failAt) {}
    base::Result<void> Write(std::string_view bytes) override {
        if (++count_ == failAt_) return base::Error::New("io: write: broken pipe", ErrorCode::Io);
        writes.emplace_back(bytes);
        return {};
    }
    std::vector<std::string> writes;

  private:
    int failAt_;
    int count_ = 0;
};

TEST(Frame, WritesLengthThenBodyAsTwoWrites) {
    RecordingWriter w;
    ASSERT_THAT(writeBytes(w, "hello"), IsOk());
    EXPECT_THAT(w.writes, ::testing::ElementsAre(header(5), "hello"));

    RecordingWriter failHeader(1);
    EXPECT_THAT(writeBytes(failHeader, "hello"), HasErrorText("io: write: broken pipe"));
    EXPECT_TRUE(failHeader.writes.empty());
    RecordingWriter failBody(2);
    EXPECT_THAT(writeBytes(failBody, "hello"), HasErrorText("io: write: broken pipe"));
}

TEST(Frame, RoundTripsOverASocketPair) {
    SocketPair p;
    const std::vector<Msg> msgs = {
        Msg{1, 100, "", 0, RawJSON(R"("/home/user")")},
        Msg{},
        Msg{2, 0, "remote fshost: refused", -15, RawJSON()},
    };
    for (const Msg& m : msgs) ASSERT_THAT(writeFrame(p.writer, m), IsOk());
    for (const Msg& m : msgs) EXPECT_THAT(readFrame(p.reader), base::testing::IsOkAndHolds(m));
}

TEST(Frame, ReadsAcrossPartialReads) {
    const std::string env = encodeWire(Msg{7, 104, "", 0, RawJSON(R"({"path":"/tmp"})")});
    const std::string stream = header(env.size()) + env + header(3) + "abc";
    for (size_t step : {1, 2, 3, 5, 1000}) {
        TrickleReader r(stream, step);
        EXPECT_THAT(readFrame(r),
                    base::testing::IsOkAndHolds(Msg{7, 104, "", 0, RawJSON(R"({"path":"/tmp"})")}))
            << step;
        EXPECT_THAT(readBytes(r), base::testing::IsOkAndHolds(std::string("abc"))) << step;
        EXPECT_THAT(readBytes(r), HasErrorText("svc: read frame: end of stream")) << step;
    }

    // The same over a socket, written in pieces while the reader waits.
    SocketPair p;
    std::thread writer([&] {
        for (size_t i = 0; i < stream.size(); i += 4) {
            ASSERT_THAT(p.writer.Write(std::string_view(stream).substr(i, 4)), IsOk());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    EXPECT_THAT(readFrame(p.reader), IsOk());
    EXPECT_THAT(readBytes(p.reader), base::testing::IsOkAndHolds(std::string("abc")));
    writer.join();
}

TEST(Frame, TruncatedStreams) {
    struct Case {
        const char* name;
        std::string stream;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"nothing", "", "svc: read frame: end of stream"},
        {"half a header", header(10).substr(0, 2), "svc: read frame: unexpected end of stream"},
        {"header only", header(10), "svc: read frame: unexpected end of stream"},
        {"short body", header(10) + "12345", "svc: read frame: unexpected end of stream"},
    };
    for (const Case& c : cases) {
        SocketPair p;
        ASSERT_THAT(p.writer.Write(c.stream), IsOk());
        p.out.reset();
        auto r = readBytes(p.reader);
        EXPECT_THAT(r, HasErrorText(c.err)) << c.name;
        EXPECT_THAT(r, HasError(ErrorCode::Closed)) << c.name;
    }
}

TEST(Frame, TheLimitIsCheckedBeforeTheBody) {
    // One byte over: refused after the 4 header bytes, nothing more read or allocated.
    TrickleReader over(header(kMaxFrame + 1) + "next", 1000);
    auto r = readBytes(over);
    EXPECT_THAT(r, HasErrorText("frame too large"));
    EXPECT_THAT(r, HasError(ErrorCode::OutOfRange));
    EXPECT_EQ(over.consumed(), 4u);
    TrickleReader huge(header(0xFFFFFFFF), 1000);
    EXPECT_THAT(readBytes(huge), HasErrorText("frame too large"));

    // Exactly 64 MiB is read, over a real socket.
    SocketPair p;
    std::thread writer([&] {
        std::string body(kMaxFrame, 'x');
        body.back() = 'y';
        ASSERT_THAT(writeBytes(p.writer, body), IsOk());
    });
    ASSERT_OK_AND_ASSIGN(std::string body, readBytes(p.reader));
    writer.join();
    ASSERT_EQ(body.size(), size_t{67108864});
    EXPECT_EQ(body.front(), 'x');
    EXPECT_EQ(body.back(), 'y');
}

TEST(Frame, ReaderAndEnvelopeErrorsPassOn) {
    class FailingReader final : public Reader {
      public:
        base::Result<size_t> Read(char*, size_t) override {
            return base::Error::FromErrno("svc: read", ECONNRESET);
        }
    } failing;
    EXPECT_THAT(readFrame(failing), HasErrorText("svc: read: connection reset by peer"));

    const std::string env = encodeRoute("fshost", Msg{});
    TrickleReader routed(header(env.size()) + env, 100);
    EXPECT_THAT(readFrame(routed),
                HasErrorText("svc: expected a message envelope, got kind \"R\""));
    TrickleReader garbage(header(3) + "abc", 100);
    EXPECT_THAT(readFrame(garbage), HasErrorText("svc: envelope too short"));
}

}  // namespace
}  // namespace zelko::svc
