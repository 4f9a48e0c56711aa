/*
 * Builds immutable error values as reference-counted records holding a code, a text, an errno and
 * an optional cause. Wrapping copies the cause's code and errno upward, so a caller can read both
 * from the outermost error without walking the chain. Identity is the address of the record:
 * copies of an error share it, while each function here that makes an error makes a new record,
 * and Is() searches the chain by that address.
 */
#include "base/error.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zelko::base {

std::string_view ErrorCodeName(ErrorCode code) {
    switch (code) {
        case ErrorCode::Unknown:
            return "unknown";
        case ErrorCode::InvalidArgument:
            return "invalid argument";
        case ErrorCode::NotFound:
            return "not found";
        case ErrorCode::AlreadyExists:
            return "already exists";
        case ErrorCode::PermissionDenied:
            return "permission denied";
        case ErrorCode::OutOfRange:
            return "out of range";
        case ErrorCode::Malformed:
            return "malformed";
        case ErrorCode::Io:
            return "i/o";
        case ErrorCode::Timeout:
            return "timeout";
        case ErrorCode::Canceled:
            return "canceled";
        case ErrorCode::Closed:
            return "closed";
        case ErrorCode::Unavailable:
            return "unavailable";
        case ErrorCode::Unsupported:
            return "unsupported";
        case ErrorCode::NoMemory:
            return "no memory";
        case ErrorCode::Internal:
            return "internal";
    }
    // Reached only for a value outside the enumerators; with no default in the switch, a compiler
    // can still warn when a new code lacks a name.
    return "unknown";
}

Error Error::New(std::string text, ErrorCode code) {
    return Error(std::make_shared<const Rep>(Rep{code, std::move(text), nullptr}));
}

Error Error::Wrap(std::string_view context, const Error& cause) {
    std::string text;
    // The 2 is for ": ". The text carries the whole chain, so "ota" around "fetch: gone" reads
    // "ota: fetch: gone".
    text.reserve(context.size() + 2 + cause.Message().size());
    text.append(context).append(": ").append(cause.Message());
    return WithCause(std::move(text), cause);
}

Error Error::WithCause(std::string text, const Error& cause) {
    // Copying the cause copies only its handle; the record, and with it the identity Is()
    // compares, stays shared.
    return Error(std::make_shared<const Rep>(
        Rep{cause.Code(), std::move(text), std::make_shared<const Error>(cause), cause.Errno()}));
}

// Several errno values share a code, and those not listed, 0 included, become Io; FromErrno keeps
// the exact number in the record.
static ErrorCode codeOfErrno(int err) {
    switch (err) {
        case ENOENT:
            return ErrorCode::NotFound;
        case EEXIST:
            return ErrorCode::AlreadyExists;
        case EACCES:
        case EPERM:
            return ErrorCode::PermissionDenied;
        case EINVAL:
            return ErrorCode::InvalidArgument;
        case ETIMEDOUT:
            return ErrorCode::Timeout;
        case ENOMEM:
            return ErrorCode::NoMemory;
        case ECANCELED:
            return ErrorCode::Canceled;
        case ENOSYS:
        case EOPNOTSUPP:
            return ErrorCode::Unsupported;
        case ERANGE:
            return ErrorCode::OutOfRange;
        case EPIPE:
        case ECONNRESET:
            return ErrorCode::Closed;
        default:
            return ErrorCode::Io;
    }
}

// With an empty context the text is the system's description alone.
Error Error::FromErrno(std::string_view context, int err) {
    char buf[128];
    const char* msg = strerror_r(err, buf, sizeof buf);  // GNU form: may not use buf
    std::string text(context);
    if (!text.empty()) text.append(": ");
    const size_t at = text.size();
    text.append(msg);
    // strerror's texts begin with a capital; the system's errors are lower-case.
    if (text.size() > at) {
        char& c = text[at];
        // Lowered only when the next character is not also a capital: "Input/output error" becomes
        // "input/output error", while an opening acronym keeps its case.
        if (c >= 'A' && c <= 'Z' &&
            !(text.size() > at + 1 && text[at + 1] >= 'A' && text[at + 1] <= 'Z'))
            c = static_cast<char>(c - 'A' + 'a');
    }
    return Error(std::make_shared<const Rep>(Rep{codeOfErrno(err), std::move(text), nullptr, err}));
}

bool Error::Is(const Error& target) const {
    for (const Error* e = this; e; e = e->Cause())
        if (e->rep_ == target.rep_) return true;
    return false;
}

Error Error::WithCode(ErrorCode code) const {
    // *this becomes the cause, so the old identity and code stay in the chain; the text is
    // unchanged rather than prefixed.
    return Error(std::make_shared<const Rep>(
        Rep{code, rep_->text, std::make_shared<const Error>(*this), rep_->err}));
}

void MustFailed(const char* expr, const Error& err, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: MUST(%s) failed: %s\n", file, line, expr, err.Message().c_str());
    std::abort();
}

}  // namespace zelko::base
