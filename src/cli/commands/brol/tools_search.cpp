// The agent's file-search tools: list_dir, grep_search and file_search, the key guard they
// share with delete_file, and the walk over the file tree behind the two searches. Every
// listing and read goes through the file service, so the tools see the system's own tree.

#include <re2/re2.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/brol/policy.h"
#include "base/file.h"
#include "base/fmt.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "cli/commands/brol/internal/brol.h"

namespace zelko::commands::brol {

namespace {

constexpr int64_t kMaxGrepBytes = 2 << 20;
constexpr size_t kBinaryProbe = 8000;
constexpr size_t kMaxMatches = 50;
constexpr size_t kMaxLineBytes = 200;
constexpr size_t kMaxHits = 20;

bool namesKey(std::string_view text) {
    return zelko::brol::MentionsKey(text);
}

bool under(std::string_view path, std::string_view dir) {
    return path == dir || (path.size() > dir.size() && path.substr(0, dir.size()) == dir &&
                           path[dir.size()] == '/');
}

// The path text the input gives for `key`: the resolved path when it is a non-empty text,
// else the working folder.
std::string inputPath(const CommandContext& sh, const base::json::Value& input,
                      std::string_view key) {
    const base::json::Value* v = input.Find(key);
    if (v != nullptr && v->IsString() && !v->Text().empty()) return resolvePath(sh, v->Text());
    return resolvePath(sh, "");
}

dezaru::ToolResult failed(base::Error err) {
    return dezaru::ToolResult{"", std::move(err)};
}

// One walk: one entry counter and one cut flag for the whole tree. The walk keeps its own
// stack of open directories rather than recursing, so a deep tree cannot exhaust the task's
// stack before the entry limit ends it.
struct walker {
    CommandContext& sh;
    const base::CancelToken& ctx;
    const walkVisit& visit;
    int64_t entries = 0;
    bool cut = false;

    struct openDir {
        std::string path;
        std::vector<svc::DirEntry> entries;
        size_t next = 0;
    };

    // The listing of the root is the walk's only failure: a root that cannot be listed is
    // not "a tree with nothing in it".
    base::Result<bool> run(std::string_view root) {
        auto first = readDir(sh, root);
        if (!first.ok()) return first.error();
        std::vector<openDir> stack;
        stack.push_back(openDir{std::string(root), std::move(first).value(), 0});
        while (!stack.empty()) {
            openDir& top = stack.back();
            if (top.next == top.entries.size()) {
                stack.pop_back();
                continue;
            }
            const svc::DirEntry& entry = top.entries[top.next++];
            if (++entries > kWalkLimit) {
                cut = true;
                return true;
            }
            if (ctx.IsCanceled()) return false;
            std::string path = base::JoinPath(top.path, entry.Name);
            if (!entry.IsDir) {
                if (!visit(path, entry)) return cut;
                continue;
            }
            if (walkSkip(path)) continue;
            auto listed = readDir(sh, path);
            if (!listed.ok()) continue;  // passed over in silence
            // NOTE: `top` is not used past this point: the push may move it.
            stack.push_back(openDir{std::move(path), std::move(listed).value(), 0});
        }
        return cut;
    }
};

base::Result<bool> walkTree(CommandContext& sh, const base::CancelToken& ctx, std::string_view root,
                            const walkVisit& visit) {
    walker w{sh, ctx, visit};
    return w.run(root);
}

// --- Globs ----------------------------------------------------------------------------------
// Names are matched by code points: "?" and a class take one character, not one byte.

// One character class starting at p[i] (just after "["): whether `c` is in it, and the
// index just past its "]". Nothing when the class is malformed.
struct classMatch {
    bool in = false;
    size_t end = 0;
};

std::optional<char32_t> classChar(std::string_view p, size_t& at) {
    if (at >= p.size() || p[at] == '-' || p[at] == ']') return std::nullopt;
    if (p[at] == '\\') {
        ++at;
        if (at >= p.size()) return std::nullopt;
    }
    const base::utf8::Decoded d = base::utf8::DecodeRune(p.substr(at));
    at += static_cast<size_t>(d.size);
    return d.rune;
}

std::optional<classMatch> matchClass(std::string_view p, size_t i, char32_t c) {
    classMatch out;
    bool negate = false;
    if (i < p.size() && p[i] == '^') {
        negate = true;
        ++i;
    }
    for (bool any = false;; any = true) {
        if (any && i < p.size() && p[i] == ']') {
            out.end = i + 1;
            break;
        }
        const auto lo = classChar(p, i);
        if (!lo) return std::nullopt;
        char32_t hi = *lo;
        if (i < p.size() && p[i] == '-') {
            ++i;
            const auto h = classChar(p, i);
            if (!h) return std::nullopt;
            hi = *h;
        }
        if (*lo <= c && c <= hi) out.in = true;
    }
    if (negate) out.in = !out.in;
    return out;
}

// Matches p[pi:] against s[si:]; the pattern is known to be well formed.
bool globAt(std::string_view p, size_t pi, std::string_view s, size_t si) {
    while (pi < p.size()) {
        const char pc = p[pi];
        if (pc == '*') {
            while (pi < p.size() && p[pi] == '*') ++pi;
            if (pi == p.size()) return s.find('/', si) == std::string_view::npos;
            for (size_t k = si; k <= s.size(); ++k) {
                if (globAt(p, pi, s, k)) return true;
                if (k < s.size() && s[k] == '/') break;
            }
            return false;
        }
        if (si >= s.size()) return false;
        const base::utf8::Decoded d = base::utf8::DecodeRune(s.substr(si));
        if (pc == '?') {
            if (s[si] == '/') return false;
            ++pi;
        } else if (pc == '[') {
            const auto cls = matchClass(p, pi + 1, d.rune);
            if (s[si] == '/') return false;
            if (!cls || !cls->in) return false;
            pi = cls->end;
        } else {
            if (pc == '\\') ++pi;
            // A literal: the pattern's bytes of one character against the name's.
            const base::utf8::Decoded lit = base::utf8::DecodeRune(p.substr(pi));
            if (p.substr(pi, static_cast<size_t>(lit.size)) !=
                s.substr(si, static_cast<size_t>(d.size)))
                return false;
            pi += static_cast<size_t>(lit.size);
        }
        si += static_cast<size_t>(d.size);
    }
    return si == s.size();
}

// --- Searching one file ---------------------------------------------------------------------

struct grepRun {
    CommandContext& sh;
    const re2::RE2& re;
    std::string include;
    std::vector<std::string> matches;
    int64_t searched = 0;

    // The directory of the file searched last, and where the links on it lead: a walk
    // searches a directory's files one after another, so its links are followed once.
    std::string dir;
    std::string dirResolved;

    bool full() const { return matches.size() >= kMaxMatches; }

    // readsKey for the files of a walk: the directory's links followed once, then the file's
    // own link, if it is one.
    bool readsKey(const std::string& path) {
        if (namesKey(path)) return true;
        const size_t slash = path.rfind('/');
        const std::string_view parent =
            slash == 0 ? std::string_view("/") : std::string_view(path).substr(0, slash);
        if (parent != dir) {
            dir = std::string(parent);
            dirResolved = followLinks(sh, dir);
        }
        const std::string resolved =
            base::JoinPath(dirResolved, std::string_view(path).substr(slash + 1));
        if (namesKey(resolved)) return true;
        auto link = sh.fs().Readlink(resolved);
        return link.ok() && !link.value().empty() && namesKey(followLinks(sh, resolved));
    }

    // Searches one file; the read's error when its content could not be read. The key
    // store, files the include filter leaves out, large and binary files are passed over.
    std::optional<base::Error> searchFile(const std::string& path) {
        if (readsKey(path)) return std::nullopt;
        if (!include.empty() && !globMatch(include, lastElement(path))) return std::nullopt;
        auto content = agentReadFile(sh, path);
        if (!content.ok()) return content.error();
        const std::string_view text = content.value();
        if (static_cast<int64_t>(text.size()) > kMaxGrepBytes) return std::nullopt;
        if (text.substr(0, kBinaryProbe).find('\0') != std::string_view::npos) return std::nullopt;
        ++searched;
        // The lines are scanned in place, without a copy of each: an empty text has no
        // lines, one final "\n" is dropped, and the rest splits at every "\n".
        std::string_view rest = text;
        if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
        if (text.empty()) return std::nullopt;
        int64_t number = 0;
        for (;;) {
            const size_t nl = rest.find('\n');
            const std::string_view line = rest.substr(0, nl);
            ++number;
            if (re2::RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), re)) {
                std::string shown(line.substr(0, kMaxLineBytes));
                if (line.size() > kMaxLineBytes) shown += "…";
                matches.push_back(base::Sprintf("%s:%d: %s", path, number, shown));
                if (full()) break;
            }
            if (nl == std::string_view::npos) break;
            rest.remove_prefix(nl + 1);
        }
        return std::nullopt;
    }
};

std::string_view lowerView(std::string& storage, std::string_view text) {
    storage = base::unicode::ToLower(text);
    return storage;
}

struct hit {
    std::string path;
    int64_t score = 0;
};

}  // namespace

std::optional<base::Error> keyGuard(CommandContext& sh, std::string_view path) {
    const auto refused = [](std::string_view p) {
        return p == "/etc/dezaru/apikey" || under(p, "/etc/dezaru") || namesKey(p) ||
               namesKey(std::string(p) + "/");
    };
    if (refused(path) || refused(followLinks(sh, path)))
        return base::Error::New(base::Sprintf("refused: %s holds the API key", path));
    return std::nullopt;
}

bool walkSkip(std::string_view path) {
    if (path == "/proc" || path == "/dev" || path == "/sys") return true;
    const std::string_view last = lastElement(path);
    if (last == ".git" || last == "node_modules") return true;
    return namesKey(std::string(path) + "/");
}

base::Result<std::vector<svc::DirEntry>> readDir(CommandContext& sh, std::string_view path) {
    auto entries = TRY(sh.fs().List(path));
    std::sort(entries.begin(), entries.end(),
              [](const svc::DirEntry& a, const svc::DirEntry& b) { return a.Name < b.Name; });
    return entries;
}

bool walkFiles(CommandContext& sh, const base::CancelToken& ctx, std::string_view root,
               const walkVisit& visit) {
    auto cut = walkTree(sh, ctx, root, visit);
    return cut.ok() && cut.value();
}

std::string_view lastElement(std::string_view path) {
    if (path.empty()) return ".";
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return path;
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool globValid(std::string_view p) {
    for (size_t i = 0; i < p.size();) {
        if (p[i] == '\\') {
            if (i + 1 >= p.size()) return false;
            i += 2;
        } else if (p[i] == '[') {
            const auto cls = matchClass(p, i + 1, 0);
            if (!cls) return false;
            i = cls->end;
        } else {
            ++i;
        }
    }
    return true;
}

bool globMatch(std::string_view pattern, std::string_view name) {
    return globValid(pattern) && globAt(pattern, 0, name, 0);
}

int64_t fuzzyScore(std::string_view query, std::string_view name) {
    std::string qs, ns;
    const std::string_view q = lowerView(qs, query);
    const std::string_view n = lowerView(ns, name);
    const auto qn = static_cast<int64_t>(q.size());
    const auto nn = static_cast<int64_t>(n.size());
    if (n.find(q) != std::string_view::npos) return nn - qn;
    // Each query byte against the first equal name byte after the previous match.
    int64_t gaps = 0;
    size_t at = 0;
    bool first = true;
    for (const char c : q) {
        const size_t found = n.find(c, at);
        if (found == std::string_view::npos) return -1;
        if (!first) gaps += static_cast<int64_t>(found - at);
        first = false;
        at = found + 1;
    }
    return nn + gaps + 1000;
}

dezaru::ToolResult agentListDir(CommandContext& sh, std::string_view path) {
    if (namesKey(std::string(path) + "/"))
        return failed(base::Error::New(base::Sprintf("refused: %s holds the API key", path)));
    auto entries = readDir(sh, path);
    if (!entries.ok()) return failed(entries.error());
    if (entries.value().empty()) return {std::string(path) + ": empty directory", std::nullopt};
    std::string out = base::Sprintf("%s:\n", path);
    for (const svc::DirEntry& e : entries.value()) {
        if (e.IsDir) {
            out += base::Sprintf("  %s/\n", e.Name);
        } else {
            out += base::Sprintf("  %s  (%d bytes)\n", e.Name, e.Size);
        }
    }
    return {std::move(out), std::nullopt};
}

dezaru::ToolResult agentGrep(CommandContext& sh, const base::CancelToken& ctx,
                             const base::json::Value& input) {
    // 1. The pattern, case-insensitive unless asked otherwise.
    const base::json::Value* pat = input.Find("pattern");
    const base::json::Value* cs = input.Find("case_sensitive");
    const bool caseSensitive = cs != nullptr && cs->AsBool();
    std::string pattern = pat != nullptr ? pat->Text() : std::string();
    if (!caseSensitive) pattern = "(?i)" + pattern;
    re2::RE2::Options opts;
    opts.set_log_errors(false);
    const re2::RE2 re(pattern, opts);
    if (!re.ok()) return failed(base::Error::New(base::Sprintf("bad pattern: %v", re.error())));

    // 2. The root and the name filter. A malformed filter would match nothing and pass for
    // "no matches"; the model is told instead.
    const std::string root = inputPath(sh, input, "path");
    std::string include;
    if (const base::json::Value* inc = input.Find("include"); inc != nullptr && inc->IsString())
        include = inc->Text();
    if (!include.empty() && !globValid(include))
        return failed(base::Error::New(base::Sprintf("include %q is not a valid glob", include)));

    grepRun run{sh, re, include, {}, 0, {}, {}};
    bool cut = false;

    // 3. A directory, a missing path or anything under /proc and /sys (never stat'ed) is
    // walked; anything else is searched as one file.
    const bool virtualTree = under(root, "/proc") || under(root, "/sys");
    bool walk = virtualTree;
    if (!walk) {
        auto st = sh.fs().Stat(root);
        walk = !st.ok() || st.value().IsDir;
    }
    if (walk) {
        // 4. Files listed above the size limit are never read.
        const walkVisit visit = [&](const std::string& path, const svc::DirEntry& entry) {
            if (entry.Size > kMaxGrepBytes) return true;
            (void)run.searchFile(path);  // an unreadable file is passed over
            return !run.full();
        };
        auto walked = walkTree(sh, ctx, root, visit);
        if (walked.ok()) {
            cut = walked.value();
        } else if (!virtualTree || run.searchFile(root)) {
            // The root cannot be listed: the model hears why, not "no matches". (A file under
            // /proc or /sys lists as no directory and is searched as one file.)
            return failed(walked.error());
        }
    } else if (auto readErr = run.searchFile(root)) {
        return failed(*readErr);
    }

    // 6. The matches, or the count of files searched; the limits as notes.
    std::string out;
    if (run.matches.empty()) {
        out = base::Sprintf("no matches (%d files searched under %s)", run.searched, root);
    } else {
        for (size_t i = 0; i < run.matches.size(); ++i) {
            if (i > 0) out += '\n';
            out += run.matches[i];
        }
    }
    if (run.full())
        out += base::Sprintf("\n[stopped at %d matches — narrow the pattern, path or include]",
                             kMaxMatches);
    if (cut)
        out += base::Sprintf("\n[stopped after %d entries — search a narrower path]", kWalkLimit);
    return {std::move(out), std::nullopt};
}

dezaru::ToolResult agentFileSearch(CommandContext& sh, const base::CancelToken& ctx,
                                   const base::json::Value& input) {
    const base::json::Value* q = input.Find("query");
    const std::string query = q != nullptr ? q->Text() : std::string();
    if (base::unicode::TrimSpace(query).empty()) return failed(base::Error::New("query is empty"));
    const std::string root = inputPath(sh, input, "path");
    std::string prefix = root;
    if (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
    prefix += '/';

    std::vector<hit> hits;
    const walkVisit visit = [&](const std::string& path, const svc::DirEntry&) {
        const std::string_view rel = std::string_view(path).substr(0, prefix.size()) == prefix
                                         ? std::string_view(path).substr(prefix.size())
                                         : std::string_view(path);
        int64_t score = fuzzyScore(query, rel);
        if (score == -1) return true;
        const int64_t byName = fuzzyScore(query, lastElement(path));
        if (byName != -1 && byName < score) score = byName;
        hits.push_back(hit{path, score});
        return true;
    };
    auto walked = walkTree(sh, ctx, root, visit);
    if (!walked.ok()) return failed(walked.error());
    const bool cut = walked.value();

    std::stable_sort(hits.begin(), hits.end(),
                     [](const hit& a, const hit& b) { return a.score < b.score; });
    if (hits.empty())
        return {base::Sprintf("no files matching %q under %s", query, root), std::nullopt};
    std::string out;
    for (size_t i = 0; i < hits.size() && i < kMaxHits; ++i) out += hits[i].path + "\n";
    if (hits.size() > kMaxHits)
        out += base::Sprintf("[%d more — make the query more specific]\n", hits.size() - kMaxHits);
    if (cut)
        out += base::Sprintf("[stopped after %d entries — search a narrower path]\n", kWalkLimit);
    return {std::move(out), std::nullopt};
}

std::vector<dezaru::Tool> brolCursorTools(Env env) {
    using base::json::Value;
    std::vector<dezaru::Tool> tools;
    CommandContext& sh = env.sh;

    tools.push_back(dezaru::Tool{
        "list_dir",
        "List a directory's entries (directories end in /, files show their size) without "
        "reading any file.",
        fileToolSchema({{"path", fileToolProp("string",
                                              "Directory. Default: the shell's current "
                                              "directory.")}},
                       {}),
        [&sh](const base::CancelToken&, const Value& input) {
            const std::string path = inputPath(sh, input, "path");
            if (auto refused = keyGuard(sh, path)) return failed(*refused);
            return agentListDir(sh, path);
        }});

    tools.push_back(dezaru::Tool{
        "grep_search",
        "Search file contents for a regular expression (RE2 syntax) under a directory, or in "
        "one file. Returns path:line: text for up to 50 matches. Skips /proc, /sys, /dev, .git "
        "and binary files.",
        fileToolSchema({{"pattern", fileToolProp("string",
                                                 "Regular expression, e.g. `listen\\s+80` or "
                                                 "`ERROR`.")},
                        {"path", fileToolProp("string",
                                              "Directory or file to search. Default: the current "
                                              "directory.")},
                        {"include", fileToolProp("string",
                                                 "Only files whose name matches this glob, e.g. "
                                                 "`*.conf`.")},
                        {"case_sensitive", fileToolProp("boolean", "Default false.")}},
                       {"pattern"}),
        [&sh](const base::CancelToken& ctx, const Value& input) {
            return agentGrep(sh, ctx, input);
        }});

    tools.push_back(dezaru::Tool{
        "file_search",
        "Find files by fuzzy name match when you know part of the name but not where it is. "
        "Returns up to 20 paths, best first.",
        fileToolSchema({{"query", fileToolProp("string",
                                               "Part of the file name or path, e.g. `nginx.conf` "
                                               "or `httpdcfg`.")},
                        {"path", fileToolProp("string",
                                              "Directory to search under. Default: the current "
                                              "directory; use / for the whole box.")}},
                       {"query"}),
        [&sh](const base::CancelToken& ctx, const Value& input) {
            return agentFileSearch(sh, ctx, input);
        }});

    for (dezaru::Tool& t : brolFileTools(env)) tools.push_back(std::move(t));
    return tools;
}

base::json::Value fileToolProp(std::string_view type, std::string_view description) {
    base::json::Value v = base::json::Value::Object();
    v.Set("type", base::json::Value::String(std::string(type)));
    v.Set("description", base::json::Value::String(std::string(description)));
    return v;
}

base::json::Value fileToolSchema(std::vector<std::pair<std::string, base::json::Value>> props,
                                 const std::vector<std::string>& required) {
    base::json::Value properties = base::json::Value::Object();
    for (auto& [name, schema] : props) properties.Set(name, std::move(schema));
    base::json::Value req = base::json::Value::Array();
    for (const std::string& name : required) req.Push(base::json::Value::String(name));
    base::json::Value v = base::json::Value::Object();
    v.Set("type", base::json::Value::String("object"));
    v.Set("properties", std::move(properties));
    v.Set("required", std::move(req));
    return v;
}

}  // namespace zelko::commands::brol
