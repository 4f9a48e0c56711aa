// The agent's rule files: the personal rules, AGENTS.md files and rule folders read into
// rules, the system prompt built from them, and the rule blocks attached to the conversation
// by file pattern, by mention and by the model's own fetch.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/file.h"
#include "base/fmt.h"
#include "base/strings.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "cli/commands/brol/internal/brol.h"

namespace zelko::commands::brol {

namespace {

// Counted in bytes and applied to each rule's body by itself, not to the sum of all rules.
constexpr size_t kBodyLimit = 20000;

constexpr std::string_view kBOM = "\xEF\xBB\xBF";  // U+FEFF

std::string trimSpace(std::string_view s) {
    return std::string(base::unicode::TrimSpace(s));
}

// `s` without any of `chars` at either end.
std::string_view trimChars(std::string_view s, std::string_view chars) {
    // `chars` is a set, not a string to match, so any mix of its characters goes from both ends.
    // Text made up of nothing else gives an empty view. The result points into `s` and lives no
    // longer than it does.
    const size_t first = s.find_first_not_of(chars);
    if (first == std::string_view::npos) return {};
    const size_t last = s.find_last_not_of(chars);
    return s.substr(first, last - first + 1);
}

// A body of exactly 20000 bytes passes unchanged. A longer one keeps its first 20000 bytes and
// gains the note, so the result can be somewhat longer than the limit, and the model can see that
// text is missing.
std::string clipRule(std::string body) {
    if (body.size() <= kBodyLimit) return body;
    body.resize(kBodyLimit);
    return body + base::Sprintf("\n[… rule cut at %d bytes]", kBodyLimit);
}

// The one form in which a rule's text reaches the model.
std::string ruleBlock(const brolRule& r) {
    // The name shown in the tag is the same string that a mention or a fetch is compared with.
    return base::Sprintf("<rule name=%q source=%q>\n%s\n</rule>", r.name, r.source, r.body);
}

// Gives an empty string for no blocks, which brolFetchRules relies on when no name was found.
std::string joinBlocks(const std::vector<std::string>& blocks) {
    return base::strings::Join(blocks, "\n\n");
}

// A file's text when it can be read and is not blank.
std::optional<std::string> readNonBlank(CommandContext& sh, const std::string& path) {
    // Missing, unreadable and blank files all come out as "nothing", so callers need a single
    // test. The text is returned as it stands, with its outer white space.
    auto text = agentReadFile(sh, path);
    if (!text.ok() || base::unicode::TrimSpace(text.value()).empty()) return std::nullopt;
    return std::move(text).value();
}

// The rules of one rule folder, in name order.
void loadFolder(CommandContext& sh, const std::string& dir, const std::string& folder,
                std::vector<brolRule>& out) {
    // A folder that cannot be listed adds no rules and is no error, since both rule folders are
    // tried in every directory on the way down.
    auto entries = sh.fs().List(folder);
    if (!entries.ok()) return;
    std::vector<svc::DirEntry> list = std::move(entries).value();
    // Sorting makes the order of the rules, and so the text of the system prompt, independent of
    // the order in which the file system lists them.
    std::sort(list.begin(), list.end(),
              [](const svc::DirEntry& a, const svc::DirEntry& b) { return a.Name < b.Name; });
    for (const svc::DirEntry& e : list) {
        if (e.IsDir || !(e.Name.ends_with(".mdc") || e.Name.ends_with(".md"))) continue;
        const std::string path = base::JoinPath(folder, e.Name);
        auto text = agentReadFile(sh, path);
        if (!text.ok()) continue;
        brolRule r = parseRule(text.value());
        std::string_view name = e.Name;
        // The ending is dropped so that "style.mdc" is mentioned as "@style". Names need not be
        // unique: the same file name in two folders gives two rules with one name.
        if (name.ends_with(".mdc")) name.remove_suffix(4);
        if (name.ends_with(".md")) name.remove_suffix(3);
        r.name = std::string(name);
        r.source = path;
        // The base is the directory that holds the rule folder, not the folder itself. A rule in
        // /src/app/.brol/rules has base /src/app, so its patterns are read relative to /src/app.
        r.base = dir;
        out.push_back(std::move(r));
    }
}

// --- Path patterns ---------------------------------------------------------------------------
//
// "*" matches any run of characters but "/", "?" one character but "/", "[...]" one character
// of a class (ranges "a-z", a leading "^" negates, a "]" first in the class is itself), and a
// backslash takes the next character as it is, inside a class too. A pattern that does not
// parse (an open class, a backslash at its end) matches nothing.

// A character: its code point, or for a byte that is not UTF-8 a value above every code point.
using rune = uint32_t;
// One past U+10FFFF, the last code point. The stray byte 0xFF becomes 0x1100FF, which equals no
// real character, so as a literal it matches just the same stray byte.
constexpr rune kByteBase = 0x110000;

std::vector<rune> runesOf(std::string_view s) {
    std::vector<rune> out;
    while (!s.empty()) {
        const base::utf8::Decoded d = base::utf8::DecodeRune(s);
        // The size tells a bad byte from a real U+FFFD in the text, which decodes to the same rune
        // but takes three bytes.
        if (d.rune == base::utf8::kRuneError && d.size == 1) {
            out.push_back(kByteBase + static_cast<unsigned char>(s[0]));
        } else {
            out.push_back(d.rune);
        }
        // At least one byte is removed in each round, so the loop ends whatever the decoder
        // reports.
        s.remove_prefix(static_cast<size_t>(std::max(d.size, 1)));
    }
    return out;
}

// One step of a parsed pattern. `ch` has a meaning for Literal, `negated` and `ranges` for Class.
// A default item is a Literal, which parsePattern counts on when it sets just `ch`.
struct patternItem {
    enum class Kind { Literal, Any, Star, Class };
    Kind kind = Kind::Literal;
    rune ch = 0;
    bool negated = false;
    std::vector<std::pair<rune, rune>> ranges;

    bool matches(rune r) const {
        switch (kind) {
            case Kind::Literal:
                return r == ch;
            case Kind::Any:
                return r != '/';
            // A star covers a run of characters, not one, so matchItems handles it before it would
            // ask here.
            case Kind::Star:
                return false;
            case Kind::Class: {
                const bool in = std::any_of(ranges.begin(), ranges.end(), [r](const auto& lh) {
                    return lh.first <= r && r <= lh.second;
                });
                // Flips the answer for a negated class. With "[^a-c]", 'b' is in the range and
                // gives true != true, no match; 'd' gives false != true, a match.
                return in != negated;
            }
        }
        return false;
    }
};

// The pattern's items, or nothing when it does not parse.
std::optional<std::vector<patternItem>> parsePattern(std::string_view pattern) {
    // Parsing works on whole characters, so "?" or a class member stands for one character even
    // when that takes several bytes.
    const std::vector<rune> p = runesOf(pattern);
    std::vector<patternItem> items;
    size_t i = 0;
    while (i < p.size()) {
        patternItem it;
        const rune c = p[i++];
        if (c == '*') {
            it.kind = patternItem::Kind::Star;
        } else if (c == '?') {
            it.kind = patternItem::Kind::Any;
        } else if (c == '\\') {
            if (i == p.size()) return std::nullopt;
            // The item stays a Literal, so "\\*" in a pattern matches a star in the name.
            it.ch = p[i++];
        } else if (c == '[') {
            it.kind = patternItem::Kind::Class;
            if (i < p.size() && p[i] == '^') {
                it.negated = true;
                i++;
            }
            // One member: a character, escaped or not; nothing at the pattern's end.
            auto member = [&p, &i]() -> std::optional<rune> {
                if (i == p.size()) return std::nullopt;
                if (p[i] == '\\') {
                    if (++i == p.size()) return std::nullopt;
                }
                return p[i++];
            };
            // `first` lets a "]" right after the opening count as a member: "[]a]" holds "]" and
            // "a". It also means that "[]" alone stays open and does not parse.
            bool first = true, closed = false;
            while (i < p.size()) {
                if (p[i] == ']' && !first) {
                    i++;
                    closed = true;
                    break;
                }
                first = false;
                const std::optional<rune> lo = member();
                if (!lo) return std::nullopt;
                rune hi = *lo;
                // A "-" makes a range only when a member other than an unescaped "]" follows. In
                // "[a-]" the test fails, so 'a' is stored alone and the next round stores "-" as a
                // member of its own.
                if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
                    i++;
                    const std::optional<rune> end = member();
                    if (!end) return std::nullopt;
                    hi = *end;
                }
                // A single character is stored as a range with equal ends, so matching needs one
                // kind of test. A reversed range such as "z-a" contains no character.
                it.ranges.emplace_back(*lo, hi);
            }
            if (!closed) return std::nullopt;
        } else {
            it.ch = c;
        }
        items.push_back(std::move(it));
    }
    return items;
}

// Works from the last item back to the first and keeps one row of answers per item. The cost is
// the number of items times the length of the name, however many stars there are, because nothing
// is tried twice.
bool matchItems(const std::vector<patternItem>& items, const std::vector<rune>& name) {
    // can[j]: the items from the current one on match name[j:].
    const size_t n = name.size();
    std::vector<char> next(n + 1, 0), can(n + 1, 0);
    next[n] = 1;  // no items left match only the empty rest
    for (size_t k = items.size(); k-- > 0;) {
        const patternItem& it = items[k];
        // Against an empty rest a star can still match by taking nothing; any other item needs a
        // character.
        can[n] = it.kind == patternItem::Kind::Star ? next[n] : 0;
        for (size_t j = n; j-- > 0;) {
            if (it.kind == patternItem::Kind::Star) {
                // A star either ends here (`next[j]`) or takes one more character and stays
                // (`can[j + 1]`), which is why `j` runs downwards. For "*.md" and "x/a.md" the row
                // is true at "a" but false at "/", so the match cannot reach the start of the
                // name.
                can[j] = next[j] || (name[j] != '/' && can[j + 1]);
            } else {
                can[j] = it.matches(name[j]) && next[j + 1];
            }
        }
        // The row just filled becomes the one the item before it builds on. The old row needs no
        // clearing, as each round writes all n + 1 entries.
        std::swap(next, can);
    }
    // Position 0 with all items used: the pattern has to cover the whole name, not a part of it.
    return next[0] != 0;
}

bool hasPrefix(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// The directories whose rules apply at `cwd`: the root, then each level down to `cwd`.
std::vector<std::string> ruleDirs(const std::string& cwd) {
    // For /src/app this gives "/", "/src" and "/src/app". The shallow-to-deep order is kept in the
    // rule list, and the system prompt tells the model that deeper rules win.
    std::vector<std::string> dirs = {"/"};
    std::string at;
    for (std::string_view element : base::PathElements(cwd)) {
        at += "/";
        at += element;
        dirs.push_back(at);
    }
    return dirs;
}

// The fixed start of the system prompt; the rule sections are added after it. Tool names and
// limits are plain words here that the code does not check against the tools, so a change to a
// tool has to be repeated in this text.
constexpr std::string_view kPromptText =
    "You are Brol, an agent running inside Zelko, a small operating system whose whole user "
    "space is written in C++, on a Linux kernel. You act on the box through tools.\n"
    "\n"
    "The shell is vez, Zelko's own shell, not bash. Familiar commands exist (ls, cat, grep, ps, "
    "df, docker, systemctl, crontab, git, pkg, curl, weather…) but their flags and behaviour "
    "can differ: run \"help\" or \"man <cmd>\" rather than guess. Files live in Zelko's virtual "
    "file system (fshost); \"linux ls|cat …\" reads the underlying Linux system.\n"
    "\n"
    "To find things, use list_dir, file_search (by name) and grep_search (by content) rather "
    "than shell commands. read_file returns at most 250 numbered lines per call; pass offset "
    "to read on, and leave the line numbers out of edit_file's old_string.\n"
    "\n"
    "Experiments (trying a script, installing packages, running code you are unsure of) go to "
    "run_in_sandbox: a throwaway container with its own root file system and reduced root "
    "privileges, deleted afterwards, that needs no approval. run_command is only for "
    "inspecting or changing the machine itself.\n"
    "\n"
    "Keep a to-do list with todo_write for tasks of several steps. Work in small verified "
    "steps. Commands that change the system and every file change are shown to the user for "
    "approval; when one is denied, do not retry it: ask or take another route. Between tool "
    "calls, say in a sentence what you found and what comes next. Keep replies short: this is "
    "a terminal, often on a slow box. Answer in the user's language.\n"
    "\n"
    "A user message may start with a [Mode: …] line; follow it until another one says "
    "otherwise.";

}  // namespace

// Splits a rule file into its front matter and its body. Text without a complete front matter
// becomes the body as a whole and leaves description, patterns and the always flag at their
// defaults.
brolRule parseRule(std::string_view text) {
    brolRule r;
    std::string_view t = text;
    while (t.starts_with(kBOM)) t.remove_prefix(kBOM.size());
    // The front matter's closing line may follow the opening one at once (an empty front
    // matter), so the search starts at the opening line's own line break.
    const size_t close = t.starts_with("---\n") ? t.find("\n---", 3) : std::string_view::npos;
    if (close == std::string_view::npos) {
        r.body = clipRule(trimSpace(text));
        return r;
    }
    // `close` is the line break before the closing dashes. With "---\ndescription: x\n---\nbody"
    // it is 18, so the front is the 14 bytes from 4 on. For an empty front matter it is 3, and
    // `close - 4` would wrap around, hence the test.
    std::string_view front = close > 4 ? t.substr(4, close - 4) : std::string_view();
    while (!front.empty()) {
        const size_t nl = front.find('\n');
        const std::string_view line = front.substr(0, nl);
        front = nl == std::string_view::npos ? std::string_view() : front.substr(nl + 1);
        // This is a line-by-line reading, not a YAML parser. The split is at the first colon, so a
        // description may hold more colons, and lines without one are passed over. Keys other than
        // the three below are ignored.
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string key = trimSpace(line.substr(0, colon));
        const std::string_view value =
            trimChars(base::unicode::TrimSpace(line.substr(colon + 1)), "\"'");
        if (key == "description") {
            r.desc = std::string(value);
        } else if (key == "globs") {
            // Takes both a bare list and a bracketed one: ["*.cc", "*.h"] loses its brackets, is
            // split at the comma, and each part then loses its spaces and quotes, which leaves
            // *.cc and *.h.
            std::string_view list = trimChars(value, "[]");
            while (true) {
                const size_t comma = list.find(',');
                const std::string_view item =
                    trimChars(base::unicode::TrimSpace(list.substr(0, comma)), "\"'");
                // Empty parts are dropped, so a "globs:" line with no value leaves the rule
                // without patterns and it is not attached by path.
                if (!item.empty()) r.globs.emplace_back(item);
                if (comma == std::string_view::npos) break;
                list.remove_prefix(comma + 1);
            }
        } else if (key == "alwaysApply") {
            // Needs the exact word "true", quoted or not; other spellings such as "True" or "yes"
            // leave the rule optional.
            r.always = value == "true";
        }
    }
    // Skips the four bytes of "\n---" that `close` points at.
    std::string_view body = t.substr(close + 4);
    if (body.starts_with("\n")) body.remove_prefix(1);
    r.body = clipRule(trimSpace(body));
    return r;
}

bool rulePatternMatch(std::string_view pattern, std::string_view name) {
    const std::optional<std::vector<patternItem>> items = parsePattern(pattern);
    return items && matchItems(*items, runesOf(name));
}

// Tells whether a file falls under a rule. Each pattern is tried against the path relative to the
// rule's base and against the bare file name, so "*.cc" reaches files at any depth even though a
// star stops at "/".
bool ruleMatches(const brolRule& rule, std::string_view path) {
    std::string prefix = rule.base;
    // Base "/" and base "/src" end up as the prefixes "/" and "/src/". The closing slash keeps
    // /srcfoo/x from passing as a file below /src.
    if (prefix.ends_with("/")) prefix.pop_back();
    prefix += "/";
    // A path outside the base is kept whole, with its leading slash, and can still match by its
    // file name.
    const std::string_view rel = hasPrefix(path, prefix) ? path.substr(prefix.size()) : path;
    const size_t slash = path.rfind('/');
    const std::string_view baseName =
        slash == std::string_view::npos ? path : path.substr(slash + 1);
    for (const std::string& glob : rule.globs) {
        std::string_view whole = glob;
        // The relative path has no leading slash, so one in the pattern would keep it from
        // matching.
        if (whole.starts_with("/")) whole.remove_prefix(1);
        std::string_view inner = whole;
        if (inner.starts_with("**/")) inner.remove_prefix(3);
        for (std::string_view form : {whole, inner}) {
            if (rulePatternMatch(form, rel) || rulePatternMatch(form, baseName)) return true;
            if (form.ends_with("/**")) {
                const std::string_view dir = form.substr(0, form.size() - 3);
                if (rel == dir || (hasPrefix(rel, dir) && rel.substr(dir.size()).starts_with("/")))
                    return true;
            }
        }
    }
    return false;
}

// Collects the rules in a fixed order: the personal file, then for each directory from the root
// down its AGENTS.md, its .brol/rules and its .cursor/rules. The prompt, the listing and the
// attached blocks all keep this order.
std::vector<brolRule> loadBrolRules(CommandContext& sh) {
    std::vector<brolRule> rules;
    if (const std::string home = sh.getVar("HOME"); !home.empty()) {
        const std::string path = base::JoinPath(home, ".brol/rules.md");
        if (std::optional<std::string> text = readNonBlank(sh, path)) {
            brolRule r;
            // The personal file and AGENTS.md do not go through parseRule. Their whole text is the
            // body, and they apply whatever file is being worked on.
            r.name = "user-rules";
            r.source = path;
            r.always = true;
            r.base = "/";
            r.body = clipRule(std::move(*text));
            rules.push_back(std::move(r));
        }
    }
    for (const std::string& dir : ruleDirs(base::CleanPath(sh.cwd()))) {
        const std::string agents = base::JoinPath(dir, "AGENTS.md");
        if (std::optional<std::string> text = readNonBlank(sh, agents)) {
            brolRule r;
            // The directory is part of the name, without its leading slash, so the files of
            // several levels can be told apart: /src/app gives "src/app/AGENTS.md".
            r.name = dir == "/" ? "AGENTS.md" : dir.substr(1) + "/AGENTS.md";
            r.source = agents;
            r.always = true;
            r.base = dir;
            r.body = clipRule(std::move(*text));
            rules.push_back(std::move(r));
        }
        loadFolder(sh, dir, base::JoinPath(dir, ".brol/rules"), rules);
        loadFolder(sh, dir, base::JoinPath(dir, ".cursor/rules"), rules);
    }
    return rules;
}

// Puts rules that apply everywhere into the prompt in full, and of the optional ones just the name
// and description of those that have a description. The rest are left out and reach the model by
// path or by mention.
std::string brolSystemPrompt(const std::vector<brolRule>& rules) {
    std::string out(kPromptText);
    std::vector<std::string> always;
    for (const brolRule& r : rules) {
        if (r.always) always.push_back(ruleBlock(r));
    }
    if (!always.empty()) {
        out +=
            "\n\n# Rules\n"
            "The user's rules for this box and project. Follow them; a rule from a deeper "
            "directory wins over a shallower one.\n"
            "\n";
        out += joinBlocks(always);
    }
    std::string fetchable;
    for (const brolRule& r : rules) {
        // Patterns play no part here, so a rule with both patterns and a description is offered
        // for fetching as well as attached by path.
        if (!r.always && !r.desc.empty()) fetchable += base::Sprintf("\n- %s: %s", r.name, r.desc);
    }
    if (!fetchable.empty()) {
        out +=
            "\n\n# Rules you can fetch\n"
            "Call fetch_rules with the names of any of these that bear on the task before "
            "acting:";
        out += fetchable;
    }
    return out;
}

// Gives the text to append when `path` comes up, beginning with a blank line, or an empty string
// when no rule is due.
std::string brolGlobRules(Env env, std::string_view path) {
    std::vector<std::string> blocks;
    for (const brolRule& r : env.s.rules) {
        // Rules that apply everywhere are in the system prompt already. `attached` holds the names
        // handed out so far, so working on a second matching file does not repeat the rule's text.
        if (r.always || r.globs.empty() || env.s.attached.count(r.name)) continue;
        if (!ruleMatches(r, path)) continue;
        env.s.attached.insert(r.name);
        blocks.push_back(ruleBlock(r));
    }
    if (blocks.empty()) return "";
    return "\n\n[Rules attached because they match " + std::string(path) + "]\n" +
           joinBlocks(blocks);
}

// Finds words of the form "@name" in a message and returns the blocks of the optional rules with
// those names. An unknown name adds nothing, since an "@" word may mean something else.
std::string brolMentionedRules(Env env, std::string_view message) {
    std::vector<std::string> blocks;
    std::string_view rest = message;
    while (!rest.empty()) {
        // The next word: up to the next white space.
        size_t end = 0;
        // Decodes character by character so that white space outside ASCII ends a word too.
        while (end < rest.size()) {
            const base::utf8::Decoded d = base::utf8::DecodeRune(rest.substr(end));
            if (base::unicode::IsSpace(d.rune)) break;
            end += static_cast<size_t>(std::max(d.size, 1));
        }
        std::string_view word = rest.substr(0, end);
        rest.remove_prefix(end);
        const base::utf8::Decoded space = base::utf8::DecodeRune(rest);
        rest.remove_prefix(static_cast<size_t>(std::max(space.size, 0)));

        // Lets a mention end a sentence: "@style?!" becomes "@style". Dots inside a name stay, as
        // just the end of the word is trimmed.
        while (!word.empty() &&
               std::string_view(".,;:!?").find(word.back()) != std::string_view::npos)
            word.remove_suffix(1);
        // The "@" has to open the word, so one in the middle, as in a mail address, is no mention.
        if (!word.starts_with("@")) continue;
        word.remove_prefix(1);
        for (const brolRule& r : env.s.rules) {
            // `attached` is neither read nor changed here: an explicit mention brings the rule
            // again even if its text was sent before.
            if (!r.always && r.name == word) blocks.push_back(ruleBlock(r));
        }
    }
    if (blocks.empty()) return "";
    return "\n\n" + joinBlocks(blocks);
}

dezaru::ToolResult brolFetchRules(Env env, const std::vector<std::string>& names) {
    std::vector<std::string> blocks, missing;
    for (const std::string& name : names) {
        bool found = false;
        // Goes on after a hit, so all rules that share the name are returned.
        for (const brolRule& r : env.s.rules) {
            if (r.name != name) continue;
            blocks.push_back(ruleBlock(r));
            found = true;
        }
        if (!found) missing.push_back(name);
    }
    dezaru::ToolResult result;
    result.Output = joinBlocks(blocks);
    // A partial success carries both parts: asked for a known "style" and an unknown "nope", the
    // result holds the block for style and an error naming nope.
    if (!missing.empty())
        result.Err = base::Error::New("no rule named " + base::strings::Join(missing, ", "));
    return result;
}

void brolShowRules(Env env) {
    if (env.s.rules.empty()) {
        env.sh.printf("%s  no rules — add ~/.brol/rules.md, an AGENTS.md, or .brol/rules/*.mdc%s\n",
                      kDim, kReset);
        return;
    }
    for (const brolRule& r : env.s.rules) {
        std::string kind;
        // The first test that fits gives the label. A rule with patterns and a description is
        // therefore shown as "auto", although the model can fetch it too.
        if (r.always) {
            kind = "always";
        } else if (!r.globs.empty()) {
            kind = "auto: " + base::strings::Join(r.globs, ", ");
        } else if (!r.desc.empty()) {
            kind = "agent-requested: " + r.desc;
        } else {
            kind = "manual (@" + r.name + ")";
        }
        env.sh.printf("  %-20s %-40s %s\n", r.name, kind, r.source);
    }
}

}  // namespace zelko::commands::brol
