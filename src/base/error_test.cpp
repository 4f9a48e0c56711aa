/*
 * Exercises Error and Result through small helpers that fail or succeed according to their
 * argument. TRY carries failures out of two of them, and the cases check the code, text and
 * identity that reach the caller. kErrGone serves both a helper and the identity checks, which
 * depend on it being one object that is only copied or wrapped.
 */
#include "base/error.h"

#include <cerrno>
#include <memory>

#include "base/testing.h"

namespace zelko::base {
namespace {

using testing::HasError;
using testing::HasErrorText;
using testing::IsOk;
using testing::IsOkAndHolds;

const Error kErrGone = Error::New("disk: object not found", ErrorCode::NotFound);

Result<int> parsePositive(int v) {
    if (v <= 0) return Error::New("parse: not positive", ErrorCode::InvalidArgument);
    return v;
}

Result<int> twice(int v) {
    // On failure TRY returns from twice itself, so -1 never reaches the doubling, while 4 gives 8.
    int x = TRY(parsePositive(v));
    return x * 2;
}

Result<void> checkAll(int a, int b) {
    TRY(parsePositive(a));
    TRY(parsePositive(b));
    return {};
}

Result<std::unique_ptr<int>> makeBox(int v) {
    if (v < 0) return Error::Wrap("box", kErrGone);
    return std::make_unique<int>(v);
}

TEST(ErrorTest, TryPropagatesFirstFailure) {
    EXPECT_THAT(twice(4), IsOkAndHolds(8));
    EXPECT_THAT(twice(-1), HasErrorText("parse: not positive"));
    EXPECT_THAT(checkAll(1, 2), IsOk());
    // The first check passes here, so the failure must come from the second TRY.
    EXPECT_THAT(checkAll(1, 0), HasError(ErrorCode::InvalidArgument));
}

TEST(ErrorTest, MoveOnlyValues) {
    auto box = makeBox(3);
    ASSERT_THAT(box, IsOk());
    EXPECT_EQ(*box.value(), 3);
    EXPECT_THAT(makeBox(-1), HasErrorText("box: disk: object not found"));
}

TEST(ErrorTest, SentinelsSurviveWrapping) {
    // Two wraps put kErrGone two causes down, so Is() has to walk the chain.
    Error wrapped = Error::Wrap("ota", Error::Wrap("fetch", kErrGone));
    EXPECT_EQ(wrapped.Message(), "ota: fetch: disk: object not found");
    EXPECT_TRUE(wrapped.Is(kErrGone));
    EXPECT_TRUE(IsNotFound(wrapped));
    // Same text, another identity.
    EXPECT_FALSE(wrapped.Is(Error::New("disk: object not found")));
    ASSERT_NE(wrapped.Cause(), nullptr);
    EXPECT_EQ(wrapped.Cause()->Message(), "fetch: disk: object not found");
    Error copy = kErrGone;
    EXPECT_TRUE(copy.Is(kErrGone));
    // WithCode makes a new identity; the match is found through its cause.
    EXPECT_TRUE(kErrGone.WithCode(ErrorCode::Io).Is(kErrGone));
}

TEST(ErrorTest, FromErrno) {
    Error e = Error::FromErrno("open /x", ENOENT);
    EXPECT_EQ(e.Message(), "open /x: no such file or directory");
    EXPECT_EQ(e.Code(), ErrorCode::NotFound);
    EXPECT_EQ(e.Errno(), ENOENT);
    EXPECT_EQ(Error::FromErrno("io", EIO).Message(), "io: input/output error");
    EXPECT_EQ(Error::FromErrno("x", EACCES).Code(), ErrorCode::PermissionDenied);
    EXPECT_EQ(Error::FromErrno("", ENOENT).Message(), "no such file or directory");
}

}  // namespace
}  // namespace zelko::base
