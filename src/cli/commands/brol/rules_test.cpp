/*
 * Pins down how rules for an agent are parsed, loaded, matched against file paths and rendered
 * into text. The plain tests pass hand-made values to the parsing, matching and prompt functions,
 * while the fixture tests go through a shell whose files, environment and session they fill first.
 * A rule's fields decide how it reaches the agent: an always rule goes into the system prompt,
 * patterns attach it when a path matches, a description offers it for fetching, and a rule with
 * none of these waits for a mention or a fetch by name. Most expected texts are compared whole, so
 * order, spacing and wording count as behaviour.
 */
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <locale.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/file.h"
#include "cli/commands/brol/internal/brol.h"
#include "cli/shell/shell_testing.h"

namespace zelko::commands::brol {
namespace {

using strings = std::vector<std::string>;

// Terminal escape sequences for faint text and for reset; the empty rules table is expected to be
// wrapped in this pair.
const std::string dim = "\033[2m", off = "\033[0m";

// Builds a rule without going through parseRule. The always flag and the description keep their
// defaults, and tests set them afterwards. The source stays under /home/user/proj even when
// another base is given, so only matching depends on base.
brolRule rule(std::string name, strings globs, std::string base = "/home/user/proj") {
    brolRule r;
    r.name = std::move(name);
    // Reads r.name and not the parameter, which was moved from on the line above and no longer
    // holds a dependable value.
    r.source = "/home/user/proj/.brol/rules/" + r.name + ".mdc";
    r.globs = std::move(globs);
    r.base = std::move(base);
    r.body = "body of " + r.name;
    return r;
}

// Each row gives a whole file text and the four fields parseRule must draw from it. Rows without a
// valid front matter expect the default fields and the dashes left in the body.
TEST(BrolRules, ParseFrontMatter) {
    struct row {
        std::string name, text;
        std::string desc;
        strings globs;
        bool always;
        std::string body;
    };
    // Two rows worth tracing: "b, , c" adds b and c to the earlier a, because an item that is
    // blank after trimming is dropped. The description "Said 'so'" in double quotes becomes Said
    // 'so, because quote marks of both kinds are stripped from the ends: the double quote goes
    // first, then the single quote it leaves exposed at the end.
    const row rows[] = {
        {"a full front matter",
         "---\ndescription: Go style\nglobs: [\"*.go\", 'src/**']\nalwaysApply: false\n---\n\n"
         "Use gofmt.\n",
         "Go style",
         {"*.go", "src/**"},
         false,
         "Use gofmt."},
        {"a plain comma list",
         "---\nglobs: *.ts, *.tsx\n---\nbody",
         "",
         {"*.ts", "*.tsx"},
         false,
         "body"},
        {"list items on lines of their own give no pattern",
         "---\nglobs:\n  - \"*.go\"\n  - src/**\n---\nbody",
         "",
         {},
         false,
         "body"},
        {"a second globs line adds to the first",
         "---\nglobs: a\nglobs: b, , c\n---\nx",
         "",
         {"a", "b", "c"},
         false,
         "x"},
        {"alwaysApply true", "---\nalwaysApply: true\n---\nx", "", {}, true, "x"},
        {"alwaysApply True is not true", "---\nalwaysApply: True\n---\nx", "", {}, false, "x"},
        {"a later alwaysApply line wins",
         "---\nalwaysApply: true\nalwaysApply: no\n---\nx",
         "",
         {},
         false,
         "x"},
        {"quoted values, keys trimmed and case-sensitive",
         "---\n  description :  \"Said 'so'\"  \nDescription: other\nno colon here\n---\nx",
         "Said 'so",
         {},
         false,
         "x"},
        {"a carriage return after the dashes: no front matter",
         "---\r\ndescription: d\r\n---\r\nbody\r\n",
         "",
         {},
         false,
         "---\r\ndescription: d\r\n---\r\nbody"},
        {"no closing line: no front matter",
         "---\ndescription: d\nbody\n",
         "",
         {},
         false,
         "---\ndescription: d\nbody"},
        {"byte-order marks before the front matter",
         "\xEF\xBB\xBF\xEF\xBB\xBF---\ndescription: d\n---\nbody",
         "d",
         {},
         false,
         "body"},
        {"byte-order marks stay in a body without front matter",
         "\xEF\xBB\xBFjust text\n",
         "",
         {},
         false,
         "\xEF\xBB\xBFjust text"},
        {"an empty front matter", "---\n---\nbody\n", "", {}, false, "body"},
        {"one leading line break is dropped, then white space",
         "---\n---\n\n\n  body  \n\n",
         "",
         {},
         false,
         "body"},
        {"no front matter at all", "\n  Plain rules.\n", "", {}, false, "Plain rules."},
    };
    for (const row& r : rows) {
        // Puts the row's name into any failure message below, since all rows share the same
        // expectations.
        SCOPED_TRACE(r.name);
        const brolRule got = parseRule(r.text);
        EXPECT_EQ(got.desc, r.desc);
        EXPECT_EQ(got.globs, r.globs);
        EXPECT_EQ(got.always, r.always);
        EXPECT_EQ(got.body, r.body);
    }
    // The limit applies to the body alone, and the note is added after the cut: 30000 bytes become
    // 20000 plus the note, so the result is slightly longer than the limit.
    const brolRule big = parseRule("---\n---\n" + std::string(30000, 'b'));
    EXPECT_EQ(big.body, std::string(20000, 'b') + "\n[… rule cut at 20000 bytes]");
}

// A path is made relative to the rule's base before a pattern with a slash is tried, while a
// pattern without one can also match the last path element alone. That is why "*.go" matches
// /etc/x.go, although that path lies outside the base.
TEST(BrolRules, PatternsAreTakenRelativeToTheRuleBase) {
    struct row {
        strings globs;
        std::string path;
        bool want;
    };
    const row rows[] = {
        {{"*.go"}, "/home/user/proj/a/b.go", true},  // through the base name
        {{"*.go"}, "/etc/x.go", true},               // the base name, whatever the base
        {{"src/*.go"}, "/home/user/proj/src/a.go", true},
        {{"src/*.go"}, "/home/user/proj/src/a/b.go", false},
        {{"src/**"}, "/home/user/proj/src/a.go", true},
        {{"src/**"}, "/home/user/proj/src/a/b.go", true},
        {{"src/**"}, "/home/user/proj/src", true},
        {{"src/**"}, "/home/user/proj/srcx/a.go", false},
        {{"**/*.go"}, "/home/user/proj/a.go", true},
        {{"**/*.go"}, "/home/user/proj/a.txt", false},
        {{"/src/*.go"}, "/home/user/proj/src/a.go", true},  // one leading slash dropped
        {{"**/src/**"}, "/home/user/proj/src/deep/x", true},
        {{"src/*.go"}, "/home/user/project2/src/a.go", false},  // not under the base
        {{"project2/x.go"}, "/home/user/project2/x.go", false},
        {{"docs/*.md", "*.txt"}, "/home/user/proj/notes.txt", true},  // the second pattern
        {{"[ab].go"}, "/home/user/proj/b.go", true},
        {{"[ab.go"}, "/home/user/proj/[ab.go", false},  // malformed: nothing
        {{}, "/home/user/proj/a.go", false},
    };
    for (const row& r : rows) {
        // The rule takes the default base /home/user/proj, so the relative path of the third row
        // is src/a.go.
        EXPECT_EQ(ruleMatches(rule("r", r.globs), r.path), r.want)
            << testing::PrintToString(r.globs) << " " << r.path;
    }
    // The root as the base: every path is relative to it.
    EXPECT_TRUE(ruleMatches(rule("r", {"etc/*.conf"}, "/"), "/etc/a.conf"));
    // A base that already ends in a slash must give the same relative path, here a/b, and neither
    // demand a second slash nor lose a character.
    EXPECT_TRUE(ruleMatches(rule("r", {"a/*"}, "/home/user/proj/"), "/home/user/proj/a/b"));
}

// glibc's fnmatch with FNM_PATHNAME (no wildcard matches "/") in a UTF-8 locale is the oracle
// wherever its meaning and ours agree. They differ in four places, checked apart below: a
// bracket class matches "/" when it lists it (fnmatch never lets a class match "/" under
// FNM_PATHNAME); only "^" negates a class ("[!a]" is "!" or "a"); a malformed pattern (an open
// "[") matches nothing, where fnmatch takes the "[" as itself; and "?" is one character of
// several bytes, where glibc answers both ways. Named classes such as "[[:alpha:]]" are not
// supported here and are left out.
TEST(BrolRules, PathPatternsAgreeWithFnmatch) {
    // fnmatch splits names into characters by the current locale, so without UTF-8 the "é" rows
    // would compare bytes and disagree. The assertion ends the test early if the locale is absent.
    // The setting is process-wide and is not put back afterwards.
    ASSERT_NE(::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    const strings patterns = {
        "",       "*",      "?",       "**",    "a*",     "*a",      "*.go",  "a?c",   "a*c",
        "a**c",   "a/*",    "*/*",     "a/*/c", "*/b/*",  "??",      "???",   "[abc]", "[a-c]x",
        "[^a-c]", "[^/]",   "[]]",     "[^]]",  "[a-]",   "[-a]",    "[z-a]", "\\*",   "a\\?c",
        "\\[a]",  "[\\]]",  "[a\\-z]", "ab\\",  "*.[ch]", "é?",      "?é",    "[é-ï]", "a/**/c",
        "*/*.go", "src/*",  ".*",      "*~",    "x*y*z",  "*a*b*c*", "\\\\",  "a\\/b", "[[]",
        "[]a]",   "[\\^a]", "*?*",     "?*?",
    };
    // Several names consist of pattern characters, so that escapes are tested both ways: "\*" must
    // match the name "*" and refuse "a". "ë" lies between the ends of "[é-ï]", which tells a range
    // over whole characters from one over bytes.
    const strings names = {
        "",    "a",    "b",     "c",    "ab",     "abc",   "a/c",     "a/b/c",   "a/bb/c",
        "ac",  "axxc", "ax/xc", "x.go", "a/x.go", "src/a", "src/a/b", ".hidden", "a~",
        "*",   "?",    "[a]",   "\\",   "]",      "-",     "^",       "x",       "é",
        "éa",  "aé",   "ë",     "/",    "a/",     "/a",    "xyz",     "xaybzc",  "aabbcc",
        "a.c", "a.h",  "a?c",   "a/b",  "[",      "m",
    };
    for (const std::string& p : patterns) {
        for (const std::string& n : names) {
            // A negated class meeting a "/" is the first difference, checked below.
            if (p.find("[^") != std::string::npos && n.find('/') != std::string::npos) continue;
            // glibc's "?" over a character of several bytes answers both ways ("?" and "??"
            // both match "é"); ours is one character, checked below.
            const bool wide = std::any_of(n.begin(), n.end(), [](char c) { return c & 0x80; });
            // In UTF-8 every byte of a character beyond ASCII has its top bit set, which is what
            // wide looks for. The search for "?" is coarse: patterns where it is escaped, such as
            // "a\?c", are skipped for these names too.
            if (wide && p.find('?') != std::string::npos) continue;
            // fnmatch returns 0 for a match; every other result, errors included, counts as no
            // match.
            const bool want = ::fnmatch(p.c_str(), n.c_str(), FNM_PATHNAME) == 0;
            EXPECT_EQ(rulePatternMatch(p, n), want) << "pattern " << p << " name " << n;
        }
    }

    // Holds only the answer rulePatternMatch must give. The answer of fnmatch is not stored,
    // because the loop below requires it to be the opposite.
    struct differ {
        std::string pattern, name;
        bool ours;
    };
    const differ differs[] = {
        {"a[/]b", "a/b", true},   // a class that lists "/" matches it
        {"a[^x]b", "a/b", true},  // and so does a negated class that does not exclude it
        {"[^a-c]", "/", true},
        {"[!a]", "b", false},  // "!" is itself, not a negation
        {"[!a]", "a", true},
        {"[abc", "[abc", false},  // an open class is malformed: nothing matches
        {"x[", "x[", false},
    };
    // "?" is one character, whatever its bytes.
    EXPECT_TRUE(rulePatternMatch("?", "é"));
    EXPECT_FALSE(rulePatternMatch("??", "é"));
    EXPECT_TRUE(rulePatternMatch("a?", "aé"));
    EXPECT_TRUE(rulePatternMatch("?", "\xff"));  // a byte that is not UTF-8 is one character
    // Two characters, "é" and then a stray byte, so a single "?" is not enough. Decoding has to
    // resume correctly after a valid sequence.
    EXPECT_FALSE(rulePatternMatch("?", "\xc3\xa9\xff"));
    for (const differ& d : differs) {
        const bool theirs = ::fnmatch(d.pattern.c_str(), d.name.c_str(), FNM_PATHNAME) == 0;
        // Keeps the table honest: a row on which both matchers agree is no longer a difference,
        // and its pair could then be covered by the comparison loop above.
        EXPECT_NE(theirs, d.ours) << "fnmatch now agrees on " << d.pattern << " " << d.name;
        EXPECT_EQ(rulePatternMatch(d.pattern, d.name), d.ours) << d.pattern << " " << d.name;
    }
}

// googletest builds a new fixture object for each test, so files, environment and the session's
// attached names never carry over from one test to the next.
class rulesTest : public ::testing::Test {
  protected:
    // HOME decides where the personal rules file is looked for, and the working folder is where
    // the walk down from the root ends. The peer is returned by value, so these writes last only
    // because env() and cwd() refer to the shell's own state.
    rulesTest() {
        peer().env()["HOME"] = "/home/user";
        peer().cwd() = "/home/user/proj";
    }
    shell::ShellPeer peer() { return fx_.peer(); }
    CommandContext& sh() { return fx_.shell(); }
    // Every call makes a new Env over the same session. Rules placed in s_ are seen by the next
    // call, and names that call records in s_.attached are still there afterwards.
    Env env() { return Env{fx_.shell(), s_}; }

    // Writes a file after creating its missing parent folders from the top down:
    // /home/user/.brol/rules.md needs /home, /home/user and /home/user/.brol in that order. The
    // path must be absolute. A failed assertion here leaves only this helper, and the calling test
    // runs on with the failure recorded.
    void put(const std::string& path, const std::string& text) {
        std::string dir;
        const std::string parent = path.substr(0, path.rfind('/'));
        for (std::string_view element : base::PathElements(parent)) {
            dir += "/";
            dir += element;
            // Several files in one test share folders, so a folder that is already there is left
            // alone and Mkdir is not asked to make it twice.
            if (!sh().fs().Stat(dir).ok()) {
                ASSERT_TRUE(sh().fs().Mkdir(dir).ok()) << dir;
            }
        }
        ASSERT_TRUE(sh().fs().WriteFile(path, text).ok()) << path;
    }
    // Returns what f prints through the fixture's shell, for functions that write their result out
    // instead of returning it.
    std::string shown(const std::function<void()>& f) { return fx_.shell().captureOutput(f); }

    shell::ShellFixture fx_;
    brolSession s_;
};

// The personal file comes first, then the folders /, /home, /home/user and /home/user/proj. In the
// last of these AGENTS.md precedes the rule files, which follow in name order. This order matters
// because the prompt tells the agent that deeper rules win.
TEST_F(rulesTest, LoadingWalksFromTheRootDownToTheWorkingFolder) {
    put("/home/user/.brol/rules.md", "Be brief.\n");
    put("/AGENTS.md", "root agents\n");
    put("/home/AGENTS.md", "  \n\n");  // blank: skipped
    put("/home/user/proj/AGENTS.md", "project agents\n");
    put("/home/user/proj/.brol/rules/b.mdc", "---\ndescription: bee\n---\nB");
    put("/home/user/proj/.brol/rules/a.md", "---\nglobs: *.go\n---\nA");
    // Both endings come off, so the name is x and not x.md.
    put("/home/user/proj/.brol/rules/x.md.mdc", "X");
    put("/home/user/proj/.brol/rules/.mdc", "nameless");
    put("/home/user/proj/.brol/rules/notes.txt", "not a rule");
    // The folder's name ends like a rule file, but it is neither read as one nor searched.
    put("/home/user/proj/.brol/rules/dir.mdc/inner.mdc", "inside a folder named like a rule");
    put("/home/user/.cursor/rules/style.mdc", "---\nalwaysApply: true\n---\nstyle");
    put("/home/user/projects/AGENTS.md", "a sibling folder: not on the way");

    const std::vector<brolRule> rules = loadBrolRules(sh());
    struct want {
        std::string name, source, base;
        bool always;
        std::string body;
    };
    // In load order. Bodies of the personal file and of AGENTS.md keep their final line break, and
    // these rules are always on; files from a rules folder go through parseRule, which trims the
    // body and takes the flag from the front matter. The base is the folder that holds .brol or
    // .cursor, not the rules folder itself.
    const std::vector<want> wants = {
        {"user-rules", "/home/user/.brol/rules.md", "/", true, "Be brief.\n"},
        {"AGENTS.md", "/AGENTS.md", "/", true, "root agents\n"},
        {"style", "/home/user/.cursor/rules/style.mdc", "/home/user", true, "style"},
        {"home/user/proj/AGENTS.md", "/home/user/proj/AGENTS.md", "/home/user/proj", true,
         "project agents\n"},
        {"", "/home/user/proj/.brol/rules/.mdc", "/home/user/proj", false, "nameless"},
        {"a", "/home/user/proj/.brol/rules/a.md", "/home/user/proj", false, "A"},
        {"b", "/home/user/proj/.brol/rules/b.mdc", "/home/user/proj", false, "B"},
        {"x", "/home/user/proj/.brol/rules/x.md.mdc", "/home/user/proj", false, "X"},
    };
    // Stops here on a mismatch, as the loop indexes rules by the size of wants and would otherwise
    // read past the end.
    ASSERT_EQ(rules.size(), wants.size());
    for (size_t i = 0; i < wants.size(); i++) {
        SCOPED_TRACE(wants[i].source);
        EXPECT_EQ(rules[i].name, wants[i].name);
        EXPECT_EQ(rules[i].source, wants[i].source);
        EXPECT_EQ(rules[i].base, wants[i].base);
        EXPECT_EQ(rules[i].always, wants[i].always);
        EXPECT_EQ(rules[i].body, wants[i].body);
    }
    EXPECT_EQ(rules[5].globs, strings{"*.go"});
    EXPECT_EQ(rules[6].desc, "bee");

    // At the root only the root's files are looked at beside the personal file; without HOME
    // there is no personal file.
    peer().cwd() = "/";
    peer().env().erase("HOME");
    put("/.brol/rules/r.mdc", "R");
    const std::vector<brolRule> atRoot = loadBrolRules(sh());
    // The files written earlier still exist, but with the working folder at the root the walk has
    // a single step, so only /AGENTS.md and the new rule are found.
    ASSERT_EQ(atRoot.size(), 2u);
    EXPECT_EQ(atRoot[0].name, "AGENTS.md");
    EXPECT_EQ(atRoot[1].source, "/.brol/rules/r.mdc");
    EXPECT_EQ(atRoot[1].base, "/");
}

// The personal file is otherwise kept as written, so this shows that it is held to the same limit,
// with the same note, as a parsed rule.
TEST_F(rulesTest, APersonalFileIsCutAtTheBodyLimit) {
    put("/home/user/.brol/rules.md", std::string(30000, 'p'));
    const std::vector<brolRule> rules = loadBrolRules(sh());
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].body, std::string(20000, 'p') + "\n[… rule cut at 20000 bytes]");
}

TEST(BrolRules, TheSystemPromptNamesAlwaysAndFetchableRules) {
    // The prompt without rules serves as the baseline: later expectations append to it, so its
    // full wording need not be repeated here.
    const std::string fixed = brolSystemPrompt({});
    EXPECT_TRUE(fixed.starts_with("You are Brol, an agent running inside Zelko")) << fixed;
    EXPECT_TRUE(
        fixed.ends_with("A user message may start with a [Mode: …] line; follow it "
                        "until another one says otherwise."))
        << fixed;
    size_t paragraphs = 1;
    // The count starts at 1 because n separators divide n + 1 paragraphs, so six paragraphs mean
    // five blank lines. Searching on from at + 2 steps past the pair just found.
    for (size_t at = fixed.find("\n\n"); at != std::string::npos; at = fixed.find("\n\n", at + 2))
        paragraphs++;
    EXPECT_EQ(paragraphs, 6u);
    EXPECT_NE(fixed.find("read_file returns at most 250 numbered lines per call"),
              std::string::npos);

    brolRule always = rule("house", {});
    always.always = true;
    always.source = "/AGENTS.md";
    // Copied after the flag and source were set, so it shares both, and the body too; only the
    // name differs. The quote mark in that name checks the escaping inside the name attribute.
    brolRule second = always;
    second.name = "q\"uote";
    brolRule fetchable = rule("style", {"*.go"});
    fetchable.desc = "Go style";
    const brolRule manual = rule("manual", {});
    brolRule fetch2 = rule("tests", {});
    fetch2.desc = "How tests are written";
    // The input mixes the kinds on purpose: rules are sorted into two sections, and each keeps the
    // order given. The style rule has a pattern as well, which does not keep it off the fetch
    // list. The manual rule, with neither flag nor description, appears nowhere.
    EXPECT_EQ(brolSystemPrompt({always, fetchable, manual, second, fetch2}),
              fixed +
                  "\n\n# Rules\n"
                  "The user's rules for this box and project. Follow them; a rule from a deeper "
                  "directory wins over a shallower one.\n"
                  "\n"
                  "<rule name=\"house\" source=\"/AGENTS.md\">\nbody of house\n</rule>\n\n"
                  "<rule name=\"q\\\"uote\" source=\"/AGENTS.md\">\nbody of house\n</rule>"
                  "\n\n# Rules you can fetch\n"
                  "Call fetch_rules with the names of any of these that bear on the task before "
                  "acting:\n"
                  "- style: Go style\n"
                  "- tests: How tests are written");
    // A section heading is written only when a rule falls under it, so a manual rule alone leaves
    // the prompt unchanged.
    EXPECT_EQ(brolSystemPrompt({manual}), fixed);
}

// brolGlobRules records the name of each rule it returns and leaves recorded ones out later, so
// the agent gets a body once per session.
TEST_F(rulesTest, PatternRulesAttachOncePerSession) {
    brolRule always = rule("house", {"*.go"});
    always.always = true;
    // house also matches main.go, but always rules are passed over because the system prompt
    // carries them already. plain has no patterns and can never attach this way.
    s_.rules = {always, rule("go", {"*.go"}), rule("src", {"src/**"}), rule("plain", {}),
                rule("docs", {"*.md"})};
    EXPECT_EQ(brolGlobRules(env(), "/home/user/proj/src/main.go"),
              "\n\n[Rules attached because they match /home/user/proj/src/main.go]\n"
              "<rule name=\"go\" source=\"/home/user/proj/.brol/rules/go.mdc\">\nbody of "
              "go\n</rule>\n\n"
              "<rule name=\"src\" source=\"/home/user/proj/.brol/rules/src.mdc\">\nbody of "
              "src\n</rule>");
    EXPECT_EQ(s_.attached, (std::set<std::string>{"go", "src"}));
    // other.go matches both go and src, but both were recorded by the first call, so nothing is
    // left, not even the heading.
    EXPECT_EQ(brolGlobRules(env(), "/home/user/proj/src/other.go"), "");
    EXPECT_EQ(brolGlobRules(env(), "/home/user/proj/README.txt"), "");
    // docs matches for the first time, which shows that earlier attachments block only their own
    // names.
    EXPECT_NE(brolGlobRules(env(), "/home/user/proj/README.md"), "");
}

TEST_F(rulesTest, MentionsAttachNamedRules) {
    brolRule always = rule("house", {});
    always.always = true;
    // Two rules share the name style, and a mention must bring in both, in list order.
    s_.rules = {rule("style", {}), always, rule("tests", {}), rule("style", {"*.x"})};
    const std::string style1 =
        "<rule name=\"style\" source=\"/home/user/proj/.brol/rules/style.mdc\">\nbody of "
        "style\n</rule>";
    const std::string tests =
        "<rule name=\"tests\" source=\"/home/user/proj/.brol/rules/tests.mdc\">\nbody of "
        "tests\n</rule>";
    struct row {
        std::string message, want;
    };
    // A mention is a word that starts with "@", with trailing punctuation removed and letter case
    // respected. So "@tests?!" finds tests, while "@Style" and "mail@style" find nothing. Results
    // follow the order of the words, and a repeated mention repeats the rule. An always rule adds
    // nothing.
    const row rows[] = {
        {"please follow @style.", "\n\n" + style1 + "\n\n" + style1},
        {"@tests?! then @style;", "\n\n" + tests + "\n\n" + style1 + "\n\n" + style1},
        {"@house only", ""},
        {"@Style @nope mail@style", ""},
        {"@tests\t@tests", "\n\n" + tests + "\n\n" + tests},
        {"", ""},
    };
    for (const row& r : rows) EXPECT_EQ(brolMentionedRules(env(), r.message), r.want) << r.message;
    // Unlike attachment by pattern, a mention leaves no record, so it neither blocks a later
    // mention nor keeps the rule from attaching by pattern.
    EXPECT_TRUE(s_.attached.empty());
}

// A fetch can succeed in part: the output carries the rules that were found while the error lists
// the names that were not, so both must be checked.
TEST_F(rulesTest, FetchingByName) {
    brolRule always = rule("house", {});
    always.always = true;
    s_.rules = {rule("style", {}), always};
    dezaru::ToolResult r = brolFetchRules(env(), {"style", "nope"});
    EXPECT_EQ(r.Output,
              "<rule name=\"style\" source=\"/home/user/proj/.brol/rules/style.mdc\">\nbody of "
              "style\n</rule>");
    ASSERT_TRUE(r.Err.has_value());
    EXPECT_EQ(r.Err->Message(), "no rule named nope");

    // Unknown names are gathered in the order asked and joined into one error. An always rule can
    // be fetched, although a mention of it is ignored.
    r = brolFetchRules(env(), {"nope", "house", "gone"});
    EXPECT_EQ(r.Output,
              "<rule name=\"house\" source=\"/home/user/proj/.brol/rules/house.mdc\">\nbody of "
              "house\n</rule>");
    ASSERT_TRUE(r.Err.has_value());
    EXPECT_EQ(r.Err->Message(), "no rule named nope, gone");

    r = brolFetchRules(env(), {"house"});
    EXPECT_FALSE(r.Err.has_value());
}

// The second column shows how a rule gets used: always, by its patterns, by its description, or by
// mention only.
TEST_F(rulesTest, TheRulesTable) {
    // The session has no rules yet, so a faint hint is printed in place of the table.
    EXPECT_EQ(
        shown([&] { brolShowRules(env()); }),
        dim + "  no rules — add ~/.brol/rules.md, an AGENTS.md, or .brol/rules/*.mdc" + off + "\n");
    brolRule always = rule("house", {});
    always.always = true;
    brolRule desc = rule("tests", {});
    desc.desc = "How tests are written";
    s_.rules = {always, rule("go", {"*.go", "src/**"}), desc, rule("manual", {})};
    // Columns are padded so that the sources line up: "agent-requested: How tests are written" is
    // 38 characters and gets 3 spaces, and the shorter entries get more.
    EXPECT_EQ(shown([&] { brolShowRules(env()); }),
              "  house                always                                   "
              "/home/user/proj/.brol/rules/house.mdc\n"
              "  go                   auto: *.go, src/**                       "
              "/home/user/proj/.brol/rules/go.mdc\n"
              "  tests                agent-requested: How tests are written   "
              "/home/user/proj/.brol/rules/tests.mdc\n"
              "  manual               manual (@manual)                         "
              "/home/user/proj/.brol/rules/manual.mdc\n");
}

}  // namespace
}  // namespace zelko::commands::brol
