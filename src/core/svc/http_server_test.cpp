#include "core/svc/http_server.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "base/http.h"

namespace zelko::svc::internal {
namespace {

// Hands out `data` in pieces of at most 1000 bytes; when `failAtEnd`, the read that reaches
// the end fails, as a stream whose digest does not match does.
class endReader final : public base::Reader {
  public:
    endReader(std::string_view data, bool failAtEnd) : rest_(data), fail_(failAtEnd) {}
    base::Result<size_t> Read(char* buf, size_t n) override {
        if (rest_.empty()) {
            if (fail_) return base::Error::New("mismatch", base::ErrorCode::Malformed);
            return size_t{0};
        }
        n = std::min({n, rest_.size(), size_t{1000}});
        std::copy_n(rest_.data(), n, buf);
        rest_.remove_prefix(n);
        return n;
    }

  private:
    std::string_view rest_;
    const bool fail_;
};

// Whatever length the copy expects (right, too short, too long or unknown), a stream that
// ends well arrives whole, and one that fails at its end never delivers its last byte; a body
// that fits in one piece of its expected length is checked before anything starts.
TEST(CopyHoldingBack, DeliversAllOrNeverTheLastByte) {
    constexpr size_t kPiece = 256 << 10;  // the copy's largest piece
    for (const size_t length :
         {size_t{0}, size_t{1}, size_t{4096}, kPiece - 1, kPiece, kPiece + 1, 3 * kPiece + 5}) {
        std::string data(length, '\0');
        for (size_t i = 0; i < length; ++i) data[i] = char('a' + i % 26);
        const int64_t n = int64_t(length);
        for (const int64_t expected : {int64_t{-1}, n, n / 2, 2 * n + 7}) {
            for (const bool fail : {false, true}) {
                SCOPED_TRACE(::testing::Message() << length << " bytes, expected " << expected
                                                  << (fail ? ", failing" : ""));
                endReader in(data, fail);
                std::string written;
                bool started = false;
                const HoldBackResult r = CopyHoldingBack(
                    in, expected,
                    [&]() -> base::Result<void> {
                        started = true;
                        return {};
                    },
                    [&](std::string_view piece) -> base::Result<void> {
                        written.append(piece);
                        return {};
                    });
                EXPECT_FALSE(r.writeError.has_value());
                EXPECT_EQ(r.started, started);
                if (!fail) {
                    EXPECT_FALSE(r.readError.has_value());
                    EXPECT_TRUE(started);
                    EXPECT_TRUE(written == data) << written.size();
                    continue;
                }
                EXPECT_TRUE(r.readError.has_value());
                EXPECT_LT(written.size(), std::max<size_t>(length, 1));
                EXPECT_EQ(written, data.substr(0, written.size()));
                if (expected == n && length < kPiece) {
                    EXPECT_FALSE(started);
                }
            }
        }
    }
}

// A handler that answers before reading the body (a refusal) still has its answer reach a
// client that is sending a large body: the connection ends without being reset under it.
TEST(ListenHTTP, AnAnswerBeforeTheBodyReachesTheClientStillSendingIt) {
    auto server = ListenHTTP("127.0.0.1:0", [](HTTPExchange& ex) {
        (void)ex.Respond(401, {{"Content-Type", "text/plain"}}, "no\n");
    });
    ASSERT_TRUE(server.ok()) << server.error().Message();
    const base::http::Client client;
    base::http::Request req;
    req.method = "PUT";
    req.url = "http://127.0.0.1:" + std::to_string((*server)->Port()) + "/o/b/k";
    req.body.assign(4 << 20, 'x');
    for (int i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        auto resp = client.Do(req);
        ASSERT_TRUE(resp.ok()) << resp.error().Message();
        EXPECT_EQ(resp->status, 401);
        EXPECT_EQ(resp->body, "no\n");
    }
}

}  // namespace
}  // namespace zelko::svc::internal
