// Encoding a password without leaving copies of it behind.

#include <string.h>

#include <string>

#include "base/utf8.h"
#include "platform/login/internal/secret.h"

namespace zelko::login::internal {

void secretText::Set(const secretChars& chars) {
    bytes_.clear();
    // One character at a time through a string short enough to stay inside the object, which
    // is overwritten after each: no heap copy of the text is ever made.
    std::string one;
    for (char32_t c : chars.items()) {
        base::utf8::AppendRune(one, c);
        for (char b : one) bytes_.push_back(b);
        ::explicit_bzero(one.data(), one.size());
        one.clear();
    }
}

}  // namespace zelko::login::internal
