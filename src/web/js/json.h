#pragma once

// The script's JSON object: `parse` reads JSON text into new script values, `stringify`
// writes values as JSON text in the library's own format (keys in ownKeys order, containers
// already open written as null, nesting past 200 levels written as null).
//
// Both run on the interpreter's thread and keep no state between calls.

#include <string>
#include <string_view>

#include "base/error.h"
#include "web/js/heap.h"
#include "web/js/scope.h"
#include "web/js/value.h"

namespace zelko::js {

// What JSON needs of the interpreter that runs it; the VM implements it over its own member
// read, calls and throw carrier. Every member but heap() may raise the VM's script throws
// and limit faults; JSON lets them pass and keeps no container open when they do.
class JSONHost {
  public:
    virtual Heap& heap() = 0;
    // getMember: the member read of every kind of value, accessors called.
    virtual Value GetMember(const Value& v, std::string_view name) = 0;
    // callWithThis when `self` is given, else callValue.
    virtual Value Call(const Value& fn, const Value* self, Args args) = 0;
    // Raises `v` as a script throw.
    [[noreturn]] virtual void Throw(Value v) = 0;
    // Raises the limit fault of a string over kMaxStringLength.
    [[noreturn]] virtual void StringTooLong() = 0;

  protected:
    ~JSONHost() = default;
};

// Arrays and objects nested deeper than this are not JSON to `parse`.
inline constexpr int kMaxParseDepth = 10000;
// Values nested deeper than this are written as null by `stringify`.
inline constexpr int kMaxWriteDepth = 200;

// JSON.parse (text, reviver): the value of the first JSON value in toStr of the text;
// undefined without arguments. Text that is not JSON throws the object {"name":
// "SyntaxError", "message": decodeJSON's description}; a reviver's throws pass through.
Value jsonParse(JSONHost& host, Args args);
// JSON.stringify (value, replacer, space): the JSON text, or undefined when the value
// cannot be written. Raises the max string length fault when the text grows past it.
Value jsonStringify(JSONHost& host, Args args);

// Decodes the first JSON value of `text` into new values (fromJSON): objects as plain
// objects (a later duplicate key wins), arrays, numbers to the nearest double, strings with
// invalid UTF-8 and lone surrogate escapes as U+FFFD, null as undefined. Fails with
// Malformed whose message is the whole description: "EOF", "unexpected EOF", or "invalid
// character 'c' " and where it stood ("exceeded max depth" past kMaxParseDepth).
base::Result<Value> decodeJSON(Heap& heap, std::string_view text);

// The JSON string literal of `text`; each invalid UTF-8 byte becomes U+FFFD.
std::string quoteJSON(std::string_view text);
void appendQuoteJSON(std::string& out, std::string_view text);

// Sets the global "JSON" to a plain object with "parse" and "stringify", native functions
// that call into `host`; the host must outlive them (the VM owns both).
void installJSON(Scope& global, JSONHost& host);

}  // namespace zelko::js
