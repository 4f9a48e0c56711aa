// curl and wget: one request through the web engine's Do, from the shell's own process, with
// the answer printed or written to the file tree through the file host.

#include <charconv>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/strconv.h"
#include "base/strings.h"
#include "cli/commands/command.h"
#include "cli/commands/http/internal/client.h"
#include "web/fetch/fetch.h"

namespace zelko::commands::http::internal {

namespace {

// Do reads at most this much of a body and keeps what it read.
constexpr uint64_t kBodyLimit = uint64_t{8} << 20;

// Whether `s` is an HTTP token: the only form a method or a header name may take.
bool isToken(std::string_view s) {
    if (s.empty()) return false;
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        const bool alnum =
            (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
        if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

// Whether a header value could end the line it is sent on.
bool breaksLine(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Why the body of `r` is shorter than the server meant it to be, or nothing when it came
// whole: one the client cut at its limit or after a failed read, or one that falls short of
// its declared length.
std::optional<std::string> cutBody(const fetch::Response& r, bool head) {
    if (head || r.Status < 200 || r.Status == 204 || r.Status == 304) return std::nullopt;
    const uint64_t got = r.Body.size();
    if (r.Truncated && got >= kBodyLimit)
        return base::Sprintf("body cut at the 8 MiB limit (%d bytes kept)", got);
    std::optional<uint64_t> declared;
    const std::string length(base::strconv::TrimSpace(r.Get("Content-Length")));
    uint64_t n = 0;
    const char* end = length.data() + length.size();
    if (!length.empty()) {
        auto [ptr, ec] = std::from_chars(length.data(), end, n);
        if (ec == std::errc() && ptr == end) declared = n;
    }
    if (declared && got < *declared)
        return base::Sprintf("body cut short: %d of %d bytes arrived", got, *declared);
    if (r.Truncated) return base::Sprintf("body cut short: %d bytes arrived", got);
    return std::nullopt;
}

// The file name for what `url` answers: the last element of its path without control
// characters; "index.html" for an address with a query, or for an element that is empty or
// would name the working directory or climb out of it.
std::string savedName(std::string_view url) {
    url = url.substr(0, url.find('#'));
    if (url.find('?') != std::string_view::npos) return "index.html";
    const size_t slash = url.rfind('/');
    const std::string name =
        printable(slash == std::string_view::npos ? url : url.substr(slash + 1));
    if (name.empty() || name == "." || name == "..") return "index.html";
    return name;
}

// Reports a cut body on a line of its own after what was printed, and fails the command.
void reportCut(CommandContext& ctx, std::string_view cmd, const std::string& why,
               bool afterOpenLine) {
    ctx.printf("%s%s: %s\n", afterOpenLine ? "\n" : "", cmd, why);
    ctx.setExit(1);
}

}  // namespace

void cmdCurl(CommandContext& ctx) {
    const Args& args = ctx.args();
    std::string method = "GET";
    std::string body;
    std::vector<std::string> lines;
    bool head = false;
    bool verbose = false;
    std::string output;
    std::string url;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& w = args[i];
        const bool hasValue = i + 1 < args.size();
        if (w == "-X" || w == "-d" || w == "--data" || w == "-H" || w == "-o" || w == "-O") {
            if (!hasValue) continue;  // an option without its value is ignored
            const std::string& v = args[++i];
            if (w == "-X") {
                method = v;
            } else if (w == "-H") {
                lines.push_back(v);
            } else if (w == "-o" || w == "-O") {
                output = v;
            } else {
                body = v;
                if (method == "GET") method = "POST";
            }
        } else if (w == "-I" || w == "--head") {
            method = "HEAD";
            head = true;
        } else if (w == "-v" || w == "--verbose") {
            verbose = true;
        } else {
            url = w;
        }
    }
    if (url.empty()) {
        ctx.println("usage: curl [-X METHOD] [-d DATA] [-H hdr] [-I] [-o file] [-v] <url>");
        ctx.setExit(1);
        return;
    }
    // Nothing that could split the request's lines goes out: such a method or header is
    // refused here, before any connection.
    if (!isToken(method)) {
        ctx.printf("curl: invalid method %q\n", method);
        ctx.setExit(1);
        return;
    }
    std::map<std::string, std::string> headers;
    for (const std::string& line : lines) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string name(base::strconv::TrimSpace(std::string_view(line).substr(0, colon)));
        const std::string value(base::strconv::TrimSpace(std::string_view(line).substr(colon + 1)));
        if (!isToken(name) || breaksLine(value)) {
            ctx.printf("curl: invalid header %q\n", line);
            ctx.setExit(1);
            return;
        }
        headers[name] = value;
    }
    auto resp = fetch::Do(method, url, headers, body);
    if (!resp.ok()) {
        ctx.printf("curl: %v\n", resp.error());
        ctx.setExit(1);
        return;
    }
    const fetch::Response& r = *resp;
    if (verbose || head) {
        ctx.printf("< %s\n", printable(r.StatusText));
        if (r.Header != nullptr) {
            for (const auto& [name, values] : *r.Header) {
                for (const auto& v : values)
                    ctx.printf("< %s: %s\n", printable(name), printable(v));
            }
        }
        if (verbose && !head) ctx.println("<");
    }
    // An answer to HEAD announces the length of a body it does not carry.
    const std::optional<std::string> cut =
        cutBody(r, head || base::strings::EqualFoldASCII(method, "HEAD"));
    if (!head) {
        if (!output.empty()) {
            if (auto written = ctx.fs().WriteBinary(ctx.absPath(output), r.Body); !written.ok()) {
                ctx.printf("curl: could not write %s: %v\n", output, written.error());
                ctx.setExit(1);
                return;
            }
            ctx.printf("saved %d bytes to %s\n", r.Body.size(), output);
            if (cut) reportCut(ctx, "curl", *cut, false);
        } else {
            ctx.print(r.Body);
            if (cut) reportCut(ctx, "curl", *cut, !r.Body.empty() && r.Body.back() != '\n');
        }
    }
    if (r.Status >= 400) ctx.setExit(1);
}

void cmdWget(CommandContext& ctx) {
    const Args& args = ctx.args();
    std::string name;
    std::string url;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-O") {
            if (i + 1 < args.size()) name = args[++i];
            continue;
        }
        url = args[i];
    }
    if (url.empty()) {
        ctx.println("usage: wget [-O file] <url>");
        ctx.setExit(1);
        return;
    }
    auto resp = fetch::Do("GET", url, {}, "");
    if (!resp.ok()) {
        ctx.printf("wget: %v\n", resp.error());
        ctx.setExit(1);
        return;
    }
    const fetch::Response& r = *resp;
    if (r.Status >= 400) {
        ctx.printf("wget: HTTP %s\n", printable(r.StatusText));
        ctx.setExit(1);
        return;
    }
    if (name.empty()) {
        // The name comes from the address the user typed, never from a redirect: a server
        // does not name a local file. It never replaces one either: a name already taken
        // is numbered, as the browser's downloads are.
        const std::string derived = savedName(url);
        name = fetch::NumberedName(
            derived, [&](const std::string& n) { return ctx.fs().Stat(ctx.absPath(n)).ok(); });
        if (name.empty()) {
            ctx.printf("wget: no free name for %s\n", derived);
            ctx.setExit(1);
            return;
        }
    }
    if (auto written = ctx.fs().WriteBinary(ctx.absPath(name), r.Body); !written.ok()) {
        ctx.printf("wget: could not write %s\n", printable(name));
        ctx.setExit(1);
        return;
    }
    ctx.printf("'%s' saved [%d bytes]\n", printable(name), r.Body.size());
    if (auto cut = cutBody(r, false)) reportCut(ctx, "wget", *cut, false);
}

}  // namespace zelko::commands::http::internal
