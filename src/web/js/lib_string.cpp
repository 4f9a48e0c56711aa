// The member table of strings. The members that take a pattern ("match", "matchAll",
// "search", "split" and "replace"/"replaceAll" with a RegExp) go to regexp.h.

#include <string_view>

#include "web/js/convert.h"
#include "web/js/lib.h"
#include "web/js/vm.h"

namespace zelko::js {

Value stringMember(VM&, const Value& s, std::string_view name) {
    const std::string_view text = s.str();
    if (name == "length") return Value::Num(static_cast<double>(text.size()));
    const int64_t i = indexName(name, text.size());
    return i >= 0 ? byteChar(text, static_cast<size_t>(i)) : Value();
}

}  // namespace zelko::js
