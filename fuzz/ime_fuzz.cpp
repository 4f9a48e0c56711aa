// The input methods: whatever the keys, no crash; valid text stays valid, a word never grows
// in code points, and a line keeps its spaces.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "hid/ime/ime.h"

using namespace zelko;

static void check(bool ok) {
    if (!ok) std::abort();
}

static void checkMethod(std::string_view s, std::string (*word)(std::string_view),
                        std::string (*line)(std::string_view)) {
    const std::string out = line(s);
    check(!base::utf8::Valid(s) || base::utf8::Valid(out));
    check(std::count(out.begin(), out.end(), ' ') == std::count(s.begin(), s.end(), ' '));
    if (s.find(' ') == std::string_view::npos) {
        check(out == word(s));
        check(base::utf8::RuneCount(out) <= base::utf8::RuneCount(s));
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view s(reinterpret_cast<const char*>(data), size);
    checkMethod(s, ime::Telex, ime::TelexLine);
    checkMethod(s, ime::VNI, ime::VNILine);
    return 0;
}
