/*
 * Supplies gMock matchers and assertion macros for objects that offer ok(), value() and error().
 * The matchers look at ok() before they touch the value or the error, and a failed match writes
 * the error message, or the fact of success, to the listener.
 */
#pragma once

// Test helpers for Result and Error: ASSERT_OK_AND_ASSIGN and the matchers IsOk(),
// IsOkAndHolds(m), HasError(code) and HasErrorText(text).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/error.h"

namespace zelko::base::testing {

MATCHER(IsOk, "succeeds") {
    if (arg.ok()) return true;
    *result_listener << "failed with \"" << arg.error().Message() << "\"";
    return false;
}

MATCHER_P(IsOkAndHolds, inner,
          "succeeds with a value that " + ::testing::DescribeMatcher<decltype(inner)>(inner)) {
    if (!arg.ok()) {
        *result_listener << "failed with \"" << arg.error().Message() << "\"";
        return false;
    }
    return ::testing::ExplainMatchResult(inner, arg.value(), result_listener);
}

MATCHER_P(HasError, code,
          std::string("fails with code ") + std::string(::zelko::base::ErrorCodeName(code))) {
    if (arg.ok()) {
        *result_listener << "succeeded";
        return false;
    }
    *result_listener << "failed with \"" << arg.error().Message() << "\" (code "
                     << ::zelko::base::ErrorCodeName(arg.error().Code()) << ")";
    return arg.error().Code() == code;
}

// The whole message has to be equal; a part of it does not match.
MATCHER_P(HasErrorText, text, std::string("fails with \"") + std::string(text) + "\"") {
    if (arg.ok()) {
        *result_listener << "succeeded";
        return false;
    }
    *result_listener << "failed with \"" << arg.error().Message() << "\"";
    return arg.error().Message() == text;
}

}  // namespace zelko::base::testing

#define ZELKO_CONCAT_INNER(a, b) a##b
// The extra level makes __LINE__ expand before ## pastes it; pasted directly, the name would end
// in the word __LINE__ itself.
#define ZELKO_CONCAT(a, b) ZELKO_CONCAT_INNER(a, b)
#define ASSERT_OK_AND_ASSIGN(lhs, expr) \
    ASSERT_OK_AND_ASSIGN_IMPL(ZELKO_CONCAT(_zelko_result_, __LINE__), lhs, expr)
// Expands to three statements, so it cannot be the body of an if without braces. The result stays
// in a variable named after the line, and lhs may declare a new variable, which then lives on in
// the test.
#define ASSERT_OK_AND_ASSIGN_IMPL(tmp, lhs, expr)                               \
    auto tmp = (expr);                                                          \
    ASSERT_TRUE(tmp.ok()) << "failed with \"" << tmp.error().Message() << "\""; \
    lhs = std::move(tmp).release_value()
#define ASSERT_OK(expr)                                                                         \
    do {                                                                                        \
        const auto& _zelko_ok = (expr);                                                         \
        ASSERT_TRUE(_zelko_ok.ok()) << "failed with \"" << _zelko_ok.error().Message() << "\""; \
    } while (0)
