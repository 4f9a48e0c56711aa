/*
 * Turns JSON text into interpreter values and values back into JSON text, and installs both
 * directions on the global JSON object. Parsing takes two passes: scanValue feeds a state machine
 * byte by byte to find where the first value ends or which byte is wrong, then the builder creates
 * values from the accepted stretch and relies on that check for its indexing. A reviver, if given,
 * then walks the finished tree bottom up. Writing is one recursive walk that appends to a single
 * output string and calls toJSON, getters and the replacer through the host. Those calls can run
 * script that changes what is being walked, so key lists and elements are copied out before them.
 */
#include "web/js/json.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/strconv.h"
#include "base/utf8.h"
#include "web/js/convert.h"

namespace zelko::js {

namespace {

namespace utf8 = base::utf8;

// Just these four bytes count as white space; a form feed or a no-break space between tokens is an
// error.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Appends the code point at the start of `s`, U+FFFD for an invalid byte; returns the bytes
// it took.
size_t appendRune(std::string& out, std::string_view s) {
    // Callers pass a non-empty `s` and advance by the returned size, so a multi-byte sequence is
    // taken whole.
    const utf8::Decoded d = utf8::DecodeRune(s);
    utf8::AppendRune(out, d.rune);
    return static_cast<size_t>(d.size);
}

bool isHex(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The offending byte as the decoder's messages show it: in single quotes, escaped as a
// quoted string would be, a byte above 0x7f read as the code point of its value.
std::string quoteChar(unsigned char c) {
    // The two quote marks swap roles between a single-quoted and a double-quoted form, so they are
    // answered here before Quote is used for the rest.
    if (c == '\'') return "'\\''";
    if (c == '"') return "'\"'";
    std::string one;
    utf8::AppendRune(one, c);
    const std::string q = base::strconv::Quote(one);
    // Quote wraps its result in double quotes; the first and last character are cut off and single
    // quotes put in their place.
    return "'" + q.substr(1, q.size() - 2) + "'";
}

// The validating scanner: one step per byte, as a state machine, so that every failure is
// reported at the byte that causes it with the context of the state it met.
class scanner {
  public:
    // What a byte meant to the caller. scanValue acts on the two container ends, kEnd and kError;
    // the others just mean that it should feed the next byte.
    enum class op { kContinue, kSkipSpace, kEndObject, kEndArray, kEnd, kError };

    // Feeds one byte. The state says what may come next, while parse_ says which container it
    // comes in, so one endValue state serves for object keys, member values and array elements
    // alike.
    op step(char c) {
        switch (state_) {
            case st::beginValueOrEmpty:
                if (isSpace(c)) return op::kSkipSpace;
                // The array was pushed as arrayValue, so endValue closes it at once. This state is
                // entered just after '[': after a comma the state is beginValue, which refuses
                // ']', so "[]" passes and "[1,]" fails.
                if (c == ']') return endValue(c);
                return beginValue(c);
            case st::beginValue:
                return beginValue(c);
            case st::beginStringOrEmpty:
                if (isSpace(c)) return op::kSkipSpace;
                if (c == '}') {
                    // '{' pushes objectKey, under which endValue accepts nothing but ':'.
                    // Switching to objectValue first lets the '}' of "{}" close the object.
                    parse_.back() = ps::objectValue;
                    return endValue(c);
                }
                return beginString(c);
            case st::beginString:
                return beginString(c);
            case st::inString:
                // Keys and string values end in the same state; the top of parse_ then decides
                // whether ':' or a separator has to follow.
                if (c == '"') return go(st::endValue);
                if (c == '\\') return go(st::inStringEsc);
                // Control bytes have to be escaped. The cast matters where char is signed: a UTF-8
                // byte such as 0xC3 would be negative and be refused as a control byte.
                if (static_cast<unsigned char>(c) < 0x20) return fail(c, "in string literal");
                return op::kContinue;
            case st::inStringEsc:
                if (c == 'b' || c == 'f' || c == 'n' || c == 'r' || c == 't' || c == '\\' ||
                    c == '/' || c == '"') {
                    return go(st::inString);
                }
                if (c == 'u') {
                    state_ = st::inStringEscU;
                    hexLeft_ = 4;
                    return op::kContinue;
                }
                return fail(c, "in string escape code");
            case st::inStringEscU:
                if (!isHex(c)) return fail(c, "in \\u hexadecimal character escape");
                // Counts down from 4, so the fourth hex digit returns to the string. Surrogates
                // are not paired here; that is left to the builder.
                if (--hexLeft_ == 0) return go(st::inString);
                return op::kContinue;
            case st::neg:
                if (c == '0') return go(st::zero);
                if (c >= '1' && c <= '9') return go(st::one);
                return fail(c, "in numeric literal");
            case st::one:
                if (isDigit(c)) return op::kContinue;
                // A number has no closing byte, so its end shows only at the byte after it. In
                // "[12,3]" the ',' arrives here, goes through zero to endValue, and is handled
                // there as the separator.
                return zero(c);
            case st::zero:
                return zero(c);
            case st::dot:
                if (isDigit(c)) return go(st::dot0);
                return fail(c, "after decimal point in numeric literal");
            case st::dot0:
                if (isDigit(c)) return op::kContinue;
                if (c == 'e' || c == 'E') return go(st::exp);
                return endValue(c);
            case st::exp:
                if (c == '+' || c == '-') return go(st::expSign);
                // The sign is optional, so a byte that is no sign is judged at once as the first
                // exponent digit.
                return expSign(c);
            case st::expSign:
                return expSign(c);
            case st::exp0:
                if (isDigit(c)) return op::kContinue;
                return endValue(c);
            case st::literal:
                // lit_ points at the next expected letter. For "trux" the 't' chose the literal,
                // 'r' and 'u' matched, and 'x' fails with "in literal true (expecting 'e')".
                if (c != *lit_) {
                    return fail(
                        c, std::string("in literal ") + litName_ + " (expecting '" + *lit_ + "')");
                }
                if (*++lit_ == '\0') return go(st::endValue);
                return op::kContinue;
            case st::endValue:
                return endValue(c);
            case st::endTop:
                return endTop();
            case st::error:
                return op::kError;
        }
        return op::kError;
    }

    // After a closing bracket: whether the top-level value is complete with it.
    bool endsTop() { return endValue(' ') == op::kEnd; }

    // Filled by fail, so it is empty until a step has returned kError.
    const std::string& error() const { return err_; }

  private:
    enum class st {
        beginValueOrEmpty,
        beginValue,
        beginStringOrEmpty,
        beginString,
        inString,
        inStringEsc,
        inStringEscU,
        neg,
        one,
        zero,
        dot,
        dot0,
        exp,
        expSign,
        exp0,
        literal,
        endValue,
        endTop,
        error,
    };
    // What the innermost container waits for. An object alternates between objectKey and
    // objectValue at each ':' and ','; an array stays at arrayValue.
    enum class ps : uint8_t { objectKey, objectValue, arrayValue };

    // The error state is final: later steps return kError without touching err_, so the message of
    // the first bad byte is kept.
    op fail(char c, std::string_view context) {
        state_ = st::error;
        err_ = "invalid character " + quoteChar(static_cast<unsigned char>(c)) + " ";
        err_ += context;
        return op::kError;
    }

    // Called after the caller has set the next state, which fail overwrites when the limit is
    // passed. kMaxParseDepth open containers are accepted; the bracket that opens one more is the
    // byte reported.
    op push(char c, ps p) {
        parse_.push_back(p);
        if (parse_.size() <= static_cast<size_t>(kMaxParseDepth)) return op::kContinue;
        return fail(c, "exceeded max depth");
    }

    // The first letter is already consumed, so `rest` starts at the second. Both pointers are
    // kept, not copied, which is why callers pass string literals.
    op beginLiteral(const char* rest, const char* name) {
        state_ = st::literal;
        lit_ = rest;
        litName_ = name;
        return op::kContinue;
    }

    op beginValue(char c) {
        if (isSpace(c)) return op::kSkipSpace;
        switch (c) {
            case '{':
                state_ = st::beginStringOrEmpty;
                return push(c, ps::objectKey);
            case '[':
                state_ = st::beginValueOrEmpty;
                return push(c, ps::arrayValue);
            case '"':
                return go(st::inString);
            case '-':
                return go(st::neg);
            case '0':
                return go(st::zero);
            case 't':
                return beginLiteral("rue", "true");
            case 'f':
                return beginLiteral("alse", "false");
            case 'n':
                return beginLiteral("ull", "null");
            default:
                break;
        }
        if (c >= '1' && c <= '9') return go(st::one);
        return fail(c, "looking for beginning of value");
    }

    op beginString(char c) {
        if (isSpace(c)) return op::kSkipSpace;
        if (c == '"') return go(st::inString);
        return fail(c, "looking for beginning of object key string");
    }

    // Also the state after a leading 0, where a further digit is not part of the number: in "[01]"
    // the '1' reaches endValue and fails "after array element".
    op zero(char c) {
        if (c == '.') return go(st::dot);
        if (c == 'e' || c == 'E') return go(st::exp);
        return endValue(c);
    }

    op expSign(char c) {
        if (isDigit(c)) return go(st::exp0);
        return fail(c, "in exponent of numeric literal");
    }

    // Whatever follows the first value is not examined.
    op endTop() {
        state_ = st::endTop;
        return op::kEnd;
    }

    // Decides what a byte after a complete value or key means. Numbers call it directly with the
    // byte that ended them, so it must handle that byte in full and not wait for another.
    op endValue(char c) {
        // With no open container the value was the top-level one, and whichever byte follows ends
        // the scan.
        if (parse_.empty()) return endTop();
        if (isSpace(c)) {
            // Needed when a number was being read: without leaving the digit state, the space in
            // "[1 2]" would be skipped and the 2 taken as a further digit.
            state_ = st::endValue;
            return op::kSkipSpace;
        }
        switch (parse_.back()) {
            case ps::objectKey:
                if (c == ':') {
                    parse_.back() = ps::objectValue;
                    return go(st::beginValue);
                }
                return fail(c, "after object key");
            case ps::objectValue:
                if (c == ',') {
                    parse_.back() = ps::objectKey;
                    // Goes to beginString, not beginStringOrEmpty, so a '}' straight after a comma
                    // is refused.
                    return go(st::beginString);
                }
                if (c == '}') return close(op::kEndObject);
                return fail(c, "after object key:value pair");
            case ps::arrayValue:
                if (c == ',') return go(st::beginValue);
                if (c == ']') return close(op::kEndArray);
                return fail(c, "after array element");
        }
        return fail(c, "");
    }

    // Moves to `next` and asks for the following byte.
    op go(st next) {
        state_ = next;
        return op::kContinue;
    }

    // Leaves the innermost container, reporting which kind ended.
    op close(op ended) {
        parse_.pop_back();
        // Leaving the outermost container goes to endTop, which lets endsTop see that the value is
        // complete without another byte from the text.
        state_ = parse_.empty() ? st::endTop : st::endValue;
        return ended;
    }

    st state_ = st::beginValue;
    // The open containers, outermost first. It is a heap vector, so nesting takes no C++ stack.
    std::vector<ps> parse_;
    int hexLeft_ = 0;
    const char* lit_ = "";
    const char* litName_ = "";
    std::string err_;
};

// The length of the first JSON value of `text` (leading white space included), or the
// decoder's description of why there is none.
base::Result<size_t> scanValue(std::string_view text) {
    scanner s;
    for (size_t i = 0; i < text.size(); ++i) {
        switch (s.step(text[i])) {
            case scanner::op::kEnd:
                // The end is seen one byte late, at the byte after the value.
                return i;
            case scanner::op::kEndObject:
            case scanner::op::kEndArray:
                // In "[[1]]" the inner bracket leaves one container open, so endsTop is false and
                // merely keeps the endValue state; the outer one gives i + 1, which is 5.
                // Returning here also spares reading a byte past the value.
                if (s.endsTop()) return i + 1;
                break;
            case scanner::op::kError:
                return base::Error::New(s.error(), base::ErrorCode::Malformed);
            default:
                break;
        }
    }
    // The text ran out. A made-up space finishes a top-level number, string or literal whose end
    // would show one byte later, so "12" gives 2. With "tru" or "[1" the space does not end the
    // value and the result is an end-of-input error.
    if (s.step(' ') == scanner::op::kEnd) return text.size();
    // Empty text counts as blank too, as all_of is true for an empty range, and gives "EOF"
    // instead of "unexpected EOF".
    const bool blank = std::all_of(text.begin(), text.end(), isSpace);
    return base::Error::New(blank ? "EOF" : "unexpected EOF", base::ErrorCode::Malformed);
}

// Expects a byte that isHex accepts; whatever is neither a digit nor a lower-case letter is
// computed as an upper-case one.
int hexVal(char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// Builds values from text the scanner has accepted, with an explicit stack so that deep
// nesting costs heap, not C++ stack.
class builder {
  public:
    // Keeps a view, so the text must outlive the builder. It must also be exactly the stretch
    // scanValue measured, since most reads below do not check the end.
    builder(Heap& heap, std::string_view text) : heap_(heap), s_(text) {}

    // Alternates between two situations: wantValue true means pos_ stands before a value, false
    // means a value inside a container has just ended and a comma or closing bracket follows. It
    // returns when a value completes with no container left open.
    Value Build() {
        bool wantValue = true;
        for (;;) {
            skipSpace();
            if (wantValue) {
                const char c = s_[pos_];
                if (c == '{' || c == '[') {
                    ++pos_;
                    frame f;
                    if (c == '{') {
                        f.obj = heap_.New<Object>();
                    } else {
                        f.arr = heap_.New<Array>();
                    }
                    stack_.push_back(std::move(f));
                    skipSpace();
                    // Either bracket will do here, because the scanner has already made sure that
                    // it matches the opening one.
                    if (s_[pos_] == '}' || s_[pos_] == ']') {
                        ++pos_;
                        wantValue = false;
                        // popFrame has already attached the empty container to its parent; the
                        // returned value matters only when there is no parent.
                        if (Value v = popFrame(); stack_.empty()) return v;
                        continue;
                    }
                    // In an object the key is read ahead of its value and kept in the frame, so
                    // the next round starts at the value just as in an array.
                    if (c == '{') readKey();
                    continue;
                }
                Value v = scalar();
                if (stack_.empty()) return v;
                attach(std::move(v));
                wantValue = false;
                continue;
            }
            // The stack is not empty here: a value that completes at top level has already
            // returned.
            const char c = s_[pos_++];
            if (c == ',') {
                if (stack_.back().obj) readKey();
                wantValue = true;
                continue;
            }
            // A closing bracket.
            Value v = popFrame();
            if (stack_.empty()) return v;
        }
    }

  private:
    // One open container. Exactly one of obj and arr is set, and that tells the kind; key names
    // the member whose value is being read and is unused for arrays.
    struct frame {
        Ref<Object> obj;
        Ref<Array> arr;
        std::string key;
    };

    // Pops the innermost container and adds it to the one around it, if any.
    Value popFrame() {
        // The frame has to leave the stack before attach, which adds to the top one. Each frame
        // has its own key, so the parent's key is still there after the whole child was read.
        frame f = std::move(stack_.back());
        stack_.pop_back();
        Value v = f.obj ? Value(f.obj) : Value(f.arr);
        if (!stack_.empty()) attach(v);
        return v;
    }

    void attach(Value v) {
        frame& f = stack_.back();
        if (f.obj) {
            f.obj->Set(std::string_view(f.key), std::move(v));
        } else {
            std::vector<Value>& elems = f.arr->Elems;
            const size_t before = elems.capacity();
            elems.push_back(std::move(v));
            // Growth in place is charged to the heap's meter, as a new array's storage is.
            if (elems.capacity() != before) {
                // Only the increase is charged: if the capacity goes from 4 to 8 values, that is 4
                // * sizeof(Value). A push that fits the capacity costs nothing.
                heap_.Meter().Charge((elems.capacity() - before) * sizeof(Value));
            }
        }
    }

    void skipSpace() {
        while (pos_ < s_.size() && isSpace(s_[pos_])) ++pos_;
    }

    // Needs an object's frame on top of the stack, and leaves pos_ just after the colon.
    void readKey() {
        skipSpace();
        stack_.back().key = str();
        skipSpace();
        ++pos_;  // ':'
    }

    // The first byte settles the type, as the scanner has checked the rest. Literals are skipped
    // by their length without being compared.
    Value scalar() {
        const char c = s_[pos_];
        if (c == '"') return Value::String(str());
        if (c == 't') {
            pos_ += 4;
            return Value::Bool(true);
        }
        if (c == 'f') {
            pos_ += 5;
            return Value::Bool(false);
        }
        if (c == 'n') {
            pos_ += 4;
            return Value();
        }
        const size_t start = pos_;
        // Takes the longest run of bytes that can occur in a number. Inside a container the
        // scanner lets only white space, a comma or a bracket follow, so the run cannot reach into
        // the next token.
        while (pos_ < s_.size() && (isDigit(s_[pos_]) || s_[pos_] == '-' || s_[pos_] == '+' ||
                                    s_[pos_] == '.' || s_[pos_] == 'e' || s_[pos_] == 'E')) {
            ++pos_;
        }
        return Value::Num(number(s_.substr(start, pos_ - start)));
    }

    // "1e400" is out of range and gives infinity, "-1e400" negative infinity. Reading text[0]
    // needs a non-empty text, which scalar provides for a scanned number.
    static double number(std::string_view text) {
        auto r = base::strconv::ParseFloat(text);
        if (r.ok()) return r.value();
        // A magnitude too large becomes the infinity of its sign (too small is already 0).
        if (r.error().Code() != base::ErrorCode::OutOfRange) {
            return std::numeric_limits<double>::quiet_NaN();
        }
        const double inf = std::numeric_limits<double>::infinity();
        return text[0] == '-' ? -inf : inf;
    }

    // Four hex digits from `at`, highest first: "00e9" gives 14 * 16 + 9 = 233. The scanner has
    // checked that the digits are there.
    uint32_t hex4(size_t at) const {
        uint32_t v = 0;
        for (size_t i = 0; i < 4; ++i) v = v * 16 + static_cast<uint32_t>(hexVal(s_[at + i]));
        return v;
    }

    // The string literal at pos_, decoded.
    std::string str() {
        ++pos_;  // '"'
        std::string out;
        for (;;) {
            const char c = s_[pos_];
            if (c == '"') {
                ++pos_;
                return out;
            }
            if (c != '\\') {
                // Copies a whole code point, replacing invalid bytes, so the resulting string does
                // not carry broken UTF-8 over from the text.
                pos_ += appendRune(out, s_.substr(pos_));
                continue;
            }
            const char e = s_[pos_ + 1];
            // Steps over the backslash and the letter together, so an escaped quote is never taken
            // for the end of the string; for 'u' pos_ now stands at the four digits.
            pos_ += 2;
            switch (e) {
                case 'b':
                    out += '\b';
                    continue;
                case 'f':
                    out += '\f';
                    continue;
                case 'n':
                    out += '\n';
                    continue;
                case 'r':
                    out += '\r';
                    continue;
                case 't':
                    out += '\t';
                    continue;
                case 'u':
                    break;
                default:  // '"', '\\', '/'
                    out += e;
                    continue;
            }
            char32_t r = hex4(pos_);
            pos_ += 4;
            if (r >= 0xD800 && r < 0xE000) {
                // A high surrogate followed by an escaped low one is one code point; any
                // other surrogate stands alone and is replaced.
                const bool pair =
                    r < 0xDC00 && pos_ + 6 <= s_.size() && s_[pos_] == '\\' && s_[pos_ + 1] == 'u';
                const char32_t lo = pair ? hex4(pos_ + 2) : 0;
                if (pair && lo >= 0xDC00 && lo < 0xE000) {
                    r = 0x10000 + ((r - 0xD800) << 10) + (lo - 0xDC00);
                    pos_ += 6;
                } else {
                    r = utf8::kRuneError;
                }
            }
            utf8::AppendRune(out, r);
        }
    }

    Heap& heap_;
    std::string_view s_;
    size_t pos_ = 0;
    std::vector<frame> stack_;
};

// reviveJSON, depth first with an explicit stack: the children of a container are revived
// before the reviver sees the container itself.
Value revive(JSONHost& host, Value root, const Value& reviver) {
    // One container being walked. `next` is the child in hand: it stays put while that child is
    // itself walked and advances only once the revived child is stored.
    struct frame {
        Value val;
        Str key;
        std::vector<Str> keys;  // a plain object's, listed once on entry
        size_t next = 0;
    };
    auto call = [&](const Str& key, const Value& v) {
        const Value args[] = {Value(key), v};
        return host.Call(reviver, nullptr, args);
    };
    // Listing the keys here fixes the order and the set of visits, so members the reviver adds to
    // this object later are not visited.
    auto enter = [](std::vector<frame>& stack, Value v, Str key) {
        frame f{std::move(v), std::move(key), {}, 0};
        if (const Object* o = f.val.as<Object>()) f.keys = ownKeys(*o);
        stack.push_back(std::move(f));
    };
    // A container is descended into only while the stack is within the parse depth; the
    // values parse makes never reach past it.
    auto descends = [](const std::vector<frame>& stack, const Value& v) {
        // A deeper container, which a reviver could have put there, goes to the reviver as a leaf.
        // This bounds the walk even if the reviver keeps nesting new containers.
        return (v.as<Object>() != nullptr || v.as<Array>() != nullptr) &&
               stack.size() <= static_cast<size_t>(kMaxParseDepth);
    };
    // Stores a revived child into the innermost container.
    auto store = [](frame& f, const Str& key, Value v) {
        // An undefined result removes an object's member, but is stored in an array's slot so that
        // the later elements keep their indexes. The bound check covers an array that the reviver
        // has shortened in the meantime.
        if (Object* o = f.val.as<Object>()) {
            if (v.isUndefined()) {
                o->Delete(key.view());
            } else {
                o->Set(key, std::move(v));
            }
        } else if (Array* a = f.val.as<Array>(); a != nullptr && f.next < a->Elems.size()) {
            a->Elems[f.next] = std::move(v);
        }
    };

    std::vector<frame> stack;
    // A root that is no container gets a single call with an empty key.
    if (!descends(stack, root)) return call(Str(), root);
    enter(stack, std::move(root), Str());
    for (;;) {
        // Taken anew each round, because entering a child can reallocate the stack and leave an
        // older reference dangling.
        frame& f = stack.back();
        Str key;
        Value child;
        bool more = false;
        if (const Object* o = f.val.as<Object>()) {
            if (f.next < f.keys.size()) {
                key = f.keys[f.next];
                child = o->Get(key.view());
                more = true;
            }
        } else if (const Array* a = f.val.as<Array>(); a != nullptr && f.next < a->Elems.size()) {
            key = Str(base::strconv::Itoa(static_cast<int64_t>(f.next)));
            child = a->Elems[f.next];
            more = true;
        }
        if (more) {
            if (descends(stack, child)) {
                enter(stack, std::move(child), std::move(key));
                continue;
            }
            Value r = call(key, child);
            store(stack.back(), key, std::move(r));
            ++stack.back().next;
            continue;
        }
        // All children are done, so the container itself goes to the reviver. For {"a":[1,2]} the
        // calls come with the keys "0", "1", "a" and last the empty one, whose result is the
        // answer.
        frame done = std::move(stack.back());
        stack.pop_back();
        Value r = call(done.key, done.val);
        if (stack.empty()) return r;
        store(stack.back(), done.key, std::move(r));
        ++stack.back().next;
    }
}

// The thrown value is a plain object with a name and a message, the message being the scanner's
// text.
Value syntaxError(Heap& heap, std::string_view message) {
    Ref<Object> o = heap.New<Object>();
    o->Set("name", Value::String("SyntaxError"));
    o->Set("message", Value::String(message));
    return Value(o);
}

// The state of one stringify call.
class jsonWriter {
  public:
    // hasAllow is separate from the set because an empty list is a filter too: it lets no member
    // through, while no list lets all through.
    jsonWriter(JSONHost& host, std::string indent, Value replacer,
               std::unordered_set<std::string> allow, bool hasAllow)
        : host_(host),
          indent_(std::move(indent)),
          replacer_(std::move(replacer)),
          allow_(std::move(allow)),
          hasAllow_(hasAllow) {}

    // Writes `v` at the current depth; false when nothing was written.
    bool write(Value v) {
        // Bounds the recursion. The cycle check alone would not, since a toJSON, getter or
        // replacer can return a fresh container at every level.
        if (depth_ > kMaxWriteDepth) {
            put("null");
            return true;
        }
        if (isObjectish(v)) {
            Value toJSON = host_.GetMember(v, "toJSON");
            // The result replaces `v` and is written as it is; it is not asked for a toJSON of its
            // own.
            if (isCallable(toJSON)) v = host_.Call(toJSON, &v, {});
        }
        switch (v.kind()) {
            case Kind::kObject:
            case Kind::kArray: {
                // Only the containers being written right now are compared, so a cycle becomes
                // null, while an object that two members share is written out twice.
                if (onPath(v.cell())) {
                    put("null");
                    return true;
                }
                pathEntry open(path_, v.cell());
                if (const Object* o = v.as<Object>()) {
                    writeObject(*o, v);
                } else {
                    writeArray(*v.as<Array>());
                }
                return true;
            }
            case Kind::kNumber:
            case Kind::kInt: {
                const double d = toNum(v);
                // JSON has no form for NaN and the infinities, so they become null.
                put(std::isfinite(d) ? toStr(v) : "null");
                return true;
            }
            case Kind::kBool:
                put(v.boolean() ? "true" : "false");
                return true;
            case Kind::kString:
                // The string is appended straight to out_ without put, so the waiting member
                // prefix has to be written by hand first.
                flush();
                appendQuoteJSON(out_, v.str());
                checkSize();
                return true;
            case Kind::kHost:
                put("{}");
                return true;
            default:
                // Nothing was written, and the caller decides what that means: an array puts null,
                // an object drops the member, and jsonStringify returns undefined.
                return false;
        }
    }

    // Moves the text out, so it is meant to be called once, after write.
    std::string Take() { return std::move(out_); }

  private:
    // push on construction, pop on every way out.
    class pathEntry {
      public:
        pathEntry(std::vector<const Cell*>& path, const Cell* c) : path_(path) {
            path_.push_back(c);
        }
        ~pathEntry() { path_.pop_back(); }
        // A copy would pop the same entry a second time.
        pathEntry(const pathEntry&) = delete;
        pathEntry& operator=(const pathEntry&) = delete;

      private:
        std::vector<const Cell*>& path_;
    };

    // Raises the depth for one element or member level, and lowers it on every way out.
    class level {
      public:
        explicit level(int& depth) : depth_(depth) { ++depth_; }
        ~level() { --depth_; }
        level(const level&) = delete;
        level& operator=(const level&) = delete;

      private:
        int& depth_;
    };

    // A linear search, kept short by the depth limit in write.
    bool onPath(const Cell* c) const {
        return std::find(path_.begin(), path_.end(), c) != path_.end();
    }

    // Run after each append, so the output passes the limit by no more than the last piece; a
    // length of exactly kMaxStringLength is accepted.
    void checkSize() {
        if (out_.size() > kMaxStringLength) host_.StringTooLong();
    }

    // Writes the member prefix waiting for its value's first byte, if any.
    void flush() {
        // One pending member is enough for all levels: an inner object's "{" goes through put,
        // which writes the outer prefix before an inner member can take its place.
        if (!pending_.active) return;
        pending_.active = false;
        if (pending_.comma) out_ += ',';
        newline(out_, pending_.depth);
        appendQuoteJSON(out_, pending_.key.view());
        out_ += indent_.empty() ? ":" : ": ";
        checkSize();
    }

    void put(std::string_view s) {
        flush();
        out_ += s;
        checkSize();
    }

    // A line feed and `depth` indent units, when indenting.
    void newline(std::string& out, int depth) const {
        if (indent_.empty()) return;
        out += '\n';
        // Stops once the limit is passed, so that a long indent at great depth cannot grow the
        // output far beyond it. The size is reported by the checkSize the callers run afterwards.
        for (int i = 0; i < depth && out.size() <= kMaxStringLength; ++i) out += indent_;
    }

    Value replace(const Value& key, const Value& v) {
        const Value args[] = {key, v};
        return host_.Call(replacer_, nullptr, args);
    }

    void writeArray(const Array& a) {
        if (a.Elems.empty()) {
            put("[]");
            return;
        }
        put("[");
        // The elements are read as they are reached: a replacer or toJSON may change the
        // array, and each element writes at least one byte, so the size limit bounds it.
        for (size_t i = 0; i < a.Elems.size(); ++i) {
            if (i > 0) put(",");
            newline(out_, depth_ + 1);
            checkSize();
            level in(depth_);
            // Copied before script can run, because a call that changes the array may move its
            // storage.
            Value e = a.Elems[i];
            if (!replacer_.isUndefined()) {
                e = replace(Value::String(base::strconv::Itoa(static_cast<int64_t>(i))), e);
            }
            // An element without JSON form still has to fill its place, or the ones after it would
            // shift: [undefined, 1] gives [null,1].
            if (!write(std::move(e))) put("null");
        }
        newline(out_, depth_);
        put("]");
    }

    // `self` is the value holding `o`, the receiver of its getters.
    void writeObject(const Object& o, const Value& self) {
        put("{");
        bool any = false;
        // The key list is taken once, before getters, toJSON or the replacer can change the
        // object.
        for (const Str& key : ownKeys(o)) {
            // The filter holds for objects at every depth; array elements are not subject to it.
            if (hasAllow_ && allow_.count(std::string(key.view())) == 0) continue;
            Value v = o.Get(key.view());
            if (const accessor* acc = v.as<accessor>()) {
                if (acc->get.isUndefined()) continue;
                // Copied out first: `acc` points at the accessor that `v` holds, and `v` is
                // overwritten with the getter's result.
                const Value getter = acc->get;
                v = host_.Call(getter, &self, {});
            }
            if (!replacer_.isUndefined()) v = replace(Value(key), v);
            // The member's separator, key and colon go out with the first byte of its value,
            // so a member that writes nothing costs no output and nothing to take back.
            pending_ = pendingMember{true, any, depth_ + 1, key};
            // Brings the depth in line with the one just noted in pending_, so a nested container
            // indents its members one unit further than this one.
            level in(depth_);
            if (write(std::move(v))) {
                any = true;
            } else {
                // Drops the unused prefix, which the next put would otherwise write. `any` stays
                // as it was, so {"a":undefined,"b":1} gives {"b":1} with no leading comma.
                pending_.active = false;
            }
        }
        // Without a written member the braces stay together as "{}", also when indenting.
        if (any) newline(out_, depth_);
        put("}");
    }

    JSONHost& host_;
    const std::string indent_;
    const Value replacer_;  // undefined when there is none
    const std::unordered_set<std::string> allow_;
    const bool hasAllow_;
    // A member whose prefix is not written yet.
    struct pendingMember {
        bool active = false;
        bool comma = false;  // not the first member written
        int depth = 0;
        Str key;
    };

    std::vector<const Cell*> path_;
    int depth_ = 0;
    pendingMember pending_;
    std::string out_;
};

}  // namespace

// Used for keys and string values alike. It appends to `out` without a size check, which is up to
// the caller.
void appendQuoteJSON(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    size_t i = 0;
    while (i < s.size()) {
        // Runs of bytes that stand for themselves go in at once.
        const char* from = s.data() + i;
        const char* to = std::find_if(from, s.data() + s.size(), [](char b) {
            return static_cast<unsigned char>(b) < 0x20 || static_cast<unsigned char>(b) >= 0x80 ||
                   b == '"' || b == '\\';
        });
        out.append(from, to);
        i += static_cast<size_t>(to - from);
        if (i == s.size()) break;
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            // Code points above ASCII are written as UTF-8, not escaped; an invalid byte comes out
            // as U+FFFD.
            i += appendRune(out, s.substr(i));
            continue;
        }
        ++i;
        switch (c) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\b':
                out += "\\b";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\f':
                out += "\\f";
                continue;
            case '\r':
                out += "\\r";
                continue;
            default:
                break;
        }
        if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

std::string quoteJSON(std::string_view text) {
    std::string out;
    appendQuoteJSON(out, text);
    return out;
}

// The whole value is scanned before anything is built, so text that is refused creates no objects
// on the heap.
base::Result<Value> decodeJSON(Heap& heap, std::string_view text) {
    const size_t end = TRY(scanValue(text));
    return builder(heap, text.substr(0, end)).Build();
}

Value jsonParse(JSONHost& host, Args args) {
    if (args.empty()) return Value();
    // Declared out here because decodeJSON gets only a view of it; it has to live until the call
    // is over.
    std::string converted;
    if (!args[0].isString()) converted = toStr(args[0]);
    auto r = decodeJSON(host.heap(), args[0].isString() ? args[0].str() : converted);
    // Throw has to leave this function, since the next line takes a value that a failed result
    // does not have.
    if (!r.ok()) host.Throw(syntaxError(host.heap(), r.error().Message()));
    Value v = std::move(r).value();
    // A second argument that cannot be called is ignored and the value returned as parsed.
    if (args.size() > 1 && isCallable(args[1])) return revive(host, std::move(v), args[1]);
    return v;
}

Value jsonStringify(JSONHost& host, Args args) {
    if (args.empty()) return Value();
    // Stays undefined unless a function is given; the writer tests exactly that before each
    // element or member.
    Value replacer;
    std::unordered_set<std::string> allow;
    bool hasAllow = false;
    if (args.size() > 1) {
        if (isCallable(args[1])) {
            replacer = args[1];
        } else if (const Array* a = args[1].as<Array>()) {
            hasAllow = true;
            // Entries are compared as text, so the number 1 in the list lets the key "1" through.
            for (const Value& e : a->Elems) allow.insert(toStr(e));
        }
    }
    std::string indent;
    if (args.size() > 2) {
        const Value& space = args[2];
        if (space.isNumber() || space.kind() == Kind::kInt) {
            // Every finite count above 10 is 10, also those too large for an integer; the
            // infinities count as negative.
            const double d = toNum(space);
            const int64_t n = std::isfinite(d) && d > 10 ? 10 : toInteger(d);
            // A count of 4 gives an indent unit of four spaces. Zero and negative counts leave it
            // empty, which turns off both line breaks and the space after colons.
            if (n > 0) indent.assign(static_cast<size_t>(n), ' ');
        } else if (space.isString()) {
            indent = std::string(space.str());
        }
    }
    jsonWriter w(host, std::move(indent), std::move(replacer), std::move(allow), hasAllow);
    if (!w.write(args[0])) return Value();
    return Value::String(w.Take());
}

// Both functions keep a reference to the host, not a copy, so the host must outlive the global
// scope and whatever script holds of them.
void installJSON(Scope& global, JSONHost& host) {
    Heap& heap = host.heap();
    Ref<Object> json = heap.New<Object>();
    json->Set("parse", Value(NewNative(heap, [&host](Args a) { return jsonParse(host, a); })));
    json->Set("stringify",
              Value(NewNative(heap, [&host](Args a) { return jsonStringify(host, a); })));
    global.set("JSON", Value(json));
}

}  // namespace zelko::js
