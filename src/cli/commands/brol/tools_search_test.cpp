/*
 * Checks the search tools from both ends: through their JSON input, as a model would call them,
 * and directly on the tree walk, the glob matcher and the fuzzy scorer. A tool test first builds a
 * tree with the fixture, sometimes changes the working folder, and then hands `expect` rows of
 * input, expected output and expected error. Error texts for unlistable roots come from the
 * fixture's `listError`, so those rows hold the tools to passing the listing's own error through.
 * Output order is part of what is checked, since it follows from the sorted walk.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "cli/commands/brol/internal/brol.h"
#include "cli/commands/brol/tools_testing.h"
#include "cli/shell/shell_testing.h"

namespace zelko::commands::brol {
namespace {

TEST(BrolSearchTools, TheSixToolsInOrderWithTheirSchemas) {
    toolsFixture t;
    std::vector<std::string> names;
    for (const dezaru::Tool& tool : t.tools) names.push_back(tool.Name);
    // brolCursorTools pushes its own three tools and then appends those from brolFileTools, so
    // this list pins both the order inside each group and the order of the groups.
    EXPECT_EQ(names, (std::vector<std::string>{"list_dir", "grep_search", "file_search",
                                               "delete_file", "todo_write", "fetch_rules"}));
    struct row {
        std::string tool, schema;
    };
    // Schemas are compared as marshalled text, so key order counts: fileToolSchema sets type,
    // properties, required, and fileToolProp sets type before description. A tool with no required
    // argument still carries an empty array. Inside these raw strings `\\s` is JSON's escape for
    // one backslash.
    const row rows[] = {
        {"list_dir",
         R"({"type":"object","properties":{"path":{"type":"string","description":"Directory. )"
         R"(Default: the shell's current directory."}},"required":[]})"},
        {"grep_search",
         R"({"type":"object","properties":{"pattern":{"type":"string","description":"Regular )"
         R"(expression, e.g. `listen\\s+80` or `ERROR`."},"path":{"type":"string",)"
         R"("description":"Directory or file to search. Default: the current directory."},)"
         R"("include":{"type":"string","description":"Only files whose name matches this )"
         R"(glob, e.g. `*.conf`."},"case_sensitive":{"type":"boolean","description":"Default )"
         R"(false."}},"required":["pattern"]})"},
        {"file_search",
         R"({"type":"object","properties":{"query":{"type":"string","description":"Part of )"
         R"(the file name or path, e.g. `nginx.conf` or `httpdcfg`."},"path":{"type":)"
         R"("string","description":"Directory to search under. Default: the current )"
         R"(directory; use / for the whole box."}},"required":["query"]})"},
        {"delete_file",
         R"({"type":"object","properties":{"path":{"type":"string","description":"File )"
         R"(path."}},"required":["path"]})"},
        {"todo_write",
         R"({"type":"object","properties":{"todos":{"type":"array","description":"The )"
         R"(to-dos.","items":{"type":"object","properties":{"id":{"type":"string",)"
         R"("description":"Stable id, e.g. \"1\"."},"content":{"type":"string",)"
         R"("description":"What to do."},"status":{"type":"string","enum":["pending",)"
         R"("in_progress","completed","cancelled"]}},"required":["id","content","status"]}},)"
         R"("merge":{"type":"boolean","description":"true: update items by id and add new )"
         R"(ones; false: replace the list."}},"required":["todos","merge"]})"},
        {"fetch_rules",
         R"({"type":"object","properties":{"names":{"type":"array","description":"Rule )"
         R"(names.","items":{"type":"string"}}},"required":["names"]})"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.tool);
        EXPECT_EQ(base::json::Marshal(t.tool(r.tool).Schema).value(), r.schema);
    }
    // The 50 in this description is typed into the text, not built from kMaxMatches, so a change
    // of the limit has to touch the constant, the description and this expectation.
    EXPECT_EQ(t.tool("grep_search").Description,
              "Search file contents for a regular expression (RE2 syntax) under a directory, or "
              "in one file. Returns path:line: text for up to 50 matches. Skips /proc, /sys, "
              "/dev, .git and binary files.");
}

TEST(BrolSearchTools, ListDir) {
    toolsFixture t;
    t.mkdir("/t");
    t.mkdir("/t/sub");
    t.mkdir("/t/empty");
    t.write("/t/b.txt", "hello");
    t.write("/t/a.txt", "");
    t.mkdir("/etc/dezaru");
    t.write("/etc/dezaru/apikey", "sk-secret");
    t.mkdir("/etc/brol");
    t.cd("/t");
    const std::string missing = t.listError("/t/none");
    // An empty third field in a row means that no error is expected. Were `missing` empty, the
    // /t/none row below would ask for a success with no output, so the test stops here instead.
    ASSERT_NE(missing, "");
    // Absent and empty paths both end in inputPath's fallback, the working folder /t. Paths are
    // resolved before they are checked or shown, which is why `empty/` and `/etc//dezaru/` appear
    // in their clean form. keyGuard runs before the listing: /home/user/.zelko is not created
    // here, yet the row gets a refusal and not a listing error.
    const std::vector<toolCase> cases = {
        {R"({"path":"/t"})", "/t:\n  a.txt  (0 bytes)\n  b.txt  (5 bytes)\n  empty/\n  sub/\n", ""},
        {R"({})", "/t:\n  a.txt  (0 bytes)\n  b.txt  (5 bytes)\n  empty/\n  sub/\n", ""},
        {R"({"path":""})", "/t:\n  a.txt  (0 bytes)\n  b.txt  (5 bytes)\n  empty/\n  sub/\n", ""},
        {R"({"path":"empty/"})", "/t/empty: empty directory", ""},
        {R"({"path":"/t/none"})", "", missing},
        {R"({"path":"/etc/dezaru"})", "", "refused: /etc/dezaru holds the API key"},
        {R"({"path":"/etc//dezaru/"})", "", "refused: /etc/dezaru holds the API key"},
        {R"({"path":"/etc/dezaru/apikey"})", "", "refused: /etc/dezaru/apikey holds the API key"},
        {R"({"path":"../etc/brol"})", "", "refused: /etc/brol holds the API key"},
        {R"({"path":"/home/user/.zelko"})", "", "refused: /home/user/.zelko holds the API key"},
    };
    t.expect("list_dir", cases);
    // The key store's directory is listed by name like any other entry.
    const std::string etc = t.call("list_dir", R"({"path":"/etc"})").Output;
    // The newline and two spaces before the name, and the newline after it, pin a whole row of the
    // listing. The header line ends in a newline too, so this also holds for the first entry.
    EXPECT_NE(etc.find("\n  dezaru/\n"), std::string::npos) << etc;
    EXPECT_NE(etc.find("\n  brol/\n"), std::string::npos) << etc;
}

TEST(BrolSearchTools, GrepMatchesCaseAndFiles) {
    toolsFixture t;
    t.mkdir("/t");
    t.mkdir("/t/sub");
    t.write("/t/a.log", "ok\nan error here\nERROR: disk\n");
    t.write("/t/sub/b.conf", "listen   80\nlisten 443\n");
    t.write("/t/sub/c.txt", "Error again");
    // The length is given because a plain literal would end at the zero byte: 5 bytes of `error`,
    // the zero, and 6 of `binary` make 12. The zero at offset 5 lies inside the 8000-byte probe,
    // so the file counts as binary.
    t.write("/t/bin.dat", std::string("error\0binary", 12));
    t.write("/t/empty.txt", "");
    t.mkdir("/etc/dezaru");
    t.write("/etc/dezaru/apikey", "error key");
    t.cd("/t");
    // The count in "no matches" covers files whose lines were really scanned. Under /t that is 4:
    // a.log, empty.txt, b.conf and c.txt, without bin.dat; with `*.conf` it is 1, as the filter
    // acts before the counter. An empty file is counted but has no lines, so even `^$` finds
    // nothing in it. The `(?i)` in the first bad-pattern text is the prefix agentGrep adds unless
    // the search is case-sensitive.
    const std::vector<toolCase> cases = {
        {R"({"pattern":"error"})",
         "/t/a.log:2: an error here\n/t/a.log:3: ERROR: disk\n/t/sub/c.txt:1: Error again", ""},
        {R"({"pattern":"ERROR","case_sensitive":true})", "/t/a.log:3: ERROR: disk", ""},
        {R"({"pattern":"error","case_sensitive":false})",
         "/t/a.log:2: an error here\n/t/a.log:3: ERROR: disk\n/t/sub/c.txt:1: Error again", ""},
        {R"({"pattern":"listen\\s+80\\b","path":"sub"})", "/t/sub/b.conf:1: listen   80", ""},
        {R"({"pattern":"^listen","include":"*.conf"})",
         "/t/sub/b.conf:1: listen   80\n/t/sub/b.conf:2: listen 443", ""},
        {R"({"pattern":"error","include":"*.[lt][ox][gt]"})",
         "/t/a.log:2: an error here\n/t/a.log:3: ERROR: disk\n/t/sub/c.txt:1: Error again", ""},
        {R"({"pattern":"error","include":"*.conf"})", "no matches (1 files searched under /t)", ""},
        // One file: that file only; a binary one or the key store is not searched.
        {R"({"pattern":"e","path":"/t/sub/c.txt"})", "/t/sub/c.txt:1: Error again", ""},
        {R"({"pattern":"error","path":"/t/bin.dat"})",
         "no matches (0 files searched under /t/bin.dat)", ""},
        {R"({"pattern":"error","path":"/etc/dezaru/apikey"})",
         "no matches (0 files searched under /etc/dezaru/apikey)", ""},
        {R"({"pattern":"^$","path":"/t/empty.txt"})",
         "no matches (1 files searched under /t/empty.txt)", ""},
        {R"({"pattern":"nothing"})", "no matches (4 files searched under /t)", ""},
        {R"({"pattern":"(abc"})", "", "bad pattern: missing ): (?i)(abc"},
        {R"({"pattern":"a{2,1}","case_sensitive":true})", "",
         "bad pattern: invalid repetition size: {2,1}"},
    };
    t.expect("grep_search", cases);
}

// What the text hides as success elsewhere is an error here: a root that does not exist and
// an include that is not a glob.
TEST(BrolSearchTools, GrepTellsWhyNothingWasSearched) {
    toolsFixture t;
    t.mkdir("/t");
    t.write("/t/a.txt", "x");
    // A path that fails Stat is sent down the walk branch, so the error the model sees is the one
    // from listing the root.
    const std::string missing = t.listError("/t/none");
    // The include is validated before any file is touched. `[a-` has a range without an upper end
    // and `a\` ends in an escape with nothing after it. The message quotes the glob with %q, so
    // its single backslash comes out doubled.
    const std::vector<toolCase> cases = {
        {R"({"pattern":"x","path":"/t/none"})", "", missing},
        {R"({"pattern":"x","path":"/t","include":"[a-"})", "",
         "include \"[a-\" is not a valid glob"},
        {R"({"pattern":"x","path":"/t","include":"a\\"})", "",
         "include \"a\\\\\" is not a valid glob"},
    };
    t.expect("grep_search", cases);
}

TEST(BrolSearchTools, GrepLimits) {
    toolsFixture t;
    t.mkdir("/t");
    std::string many;
    // Sixty hits against a limit of 50: searchFile leaves its loop at the fiftieth, and the visit
    // then returns false, which ends the walk before b.txt is reached.
    for (int i = 1; i <= 60; ++i) many += "hit " + std::to_string(i) + "\n";
    t.write("/t/a.txt", many);
    t.write("/t/b.txt", "hit in b\n");
    const std::string out = t.call("grep_search", R"({"pattern":"hit","path":"/t"})").Output;
    std::string want;
    // Matches are joined by newlines and the closing note begins with one, so 49 joins and the
    // note's own newline give exactly one after each of the 50 rows.
    for (int i = 1; i <= 50; ++i)
        want += "/t/a.txt:" + std::to_string(i) + ": hit " + std::to_string(i) + "\n";
    want += "[stopped at 50 matches — narrow the pattern, path or include]";
    EXPECT_EQ(out, want);

    // A long line shows its first 200 bytes; a file listed above 2 MiB is never read; a zero
    // byte past the 8000-byte probe does not make a file binary.
    t.mkdir("/u");
    // The line is 6 + 294 = 300 bytes long; the first 200 keep `needle` and 194 of the x's, and
    // the ellipsis marks the cut.
    t.write("/u/long.txt", "needle" + std::string(294, 'x') + "\n");
    // 7 + 2097152 bytes is over the limit, so the walk drops the file on its listed size alone.
    t.write("/u/big.txt", "needle\n" + std::string(2 << 20, 'y'));
    // The probe covers offsets 0 to 7999 and the zero byte sits at 8000, just outside it.
    t.write("/u/late0.txt", std::string(8000, 'z') + std::string(1, '\0') + "\nneedle\n");
    // The 7 bytes of the first line are taken off again, so the file is exactly 2097152 bytes. The
    // size checks use `>`, so a file right at the limit is still searched.
    t.write("/u/just.txt", "needle\n" + std::string((2 << 20) - 7, 'y'));
    const std::vector<toolCase> cases = {
        {R"({"pattern":"needle","path":"/u"})",
         "/u/just.txt:1: needle\n/u/late0.txt:2: needle\n/u/long.txt:1: needle" +
             std::string(194, 'x') + "…",
         ""},
        // Named on its own, the large file is read and still passed over.
        {R"({"pattern":"needle","path":"/u/big.txt"})",
         "no matches (0 files searched under /u/big.txt)", ""},
    };
    t.expect("grep_search", cases);
}

TEST(BrolSearchTools, GrepWalkSkipsAndTheRootIsAlwaysEntered) {
    toolsFixture t;
    for (const char* d :
         {"/w", "/w/.git", "/w/node_modules", "/w/src", "/w/src/.git", "/w/.zelko", "/dev/sub"})
        t.mkdir(d);
    for (const char* f : {"/w/.git/HEAD", "/w/node_modules/m.js", "/w/src/main.c",
                          "/w/src/.git/config", "/w/.zelko/wifi.json", "/dev/sub/marker",
                          "/w/.gitignore", "/w/node_modules.txt", "/proc/marker", "/sys/marker"})
        t.write(f, "MARKER\n");
    // walkSkip is asked about subdirectories, not about the root, so a skipped directory can still
    // be searched by naming it. It compares the whole last element, which keeps .gitignore and
    // node_modules.txt. Roots under /proc and /sys are walked without a Stat: /sys/marker cannot
    // be listed and is then searched as one file, while /proc/none fails both ways and reports the
    // listing error.
    const std::vector<toolCase> cases = {
        {R"({"pattern":"MARKER","path":"/w"})",
         "/w/.gitignore:1: MARKER\n/w/node_modules.txt:1: MARKER\n/w/src/main.c:1: MARKER", ""},
        {R"({"pattern":"MARKER","path":"/w/.git"})", "/w/.git/HEAD:1: MARKER", ""},
        {R"({"pattern":"MARKER","path":"/dev/sub"})", "/dev/sub/marker:1: MARKER", ""},
        {R"({"pattern":"MARKER","path":"/proc"})", "/proc/marker:1: MARKER", ""},
        {R"({"pattern":"MARKER","path":"/sys/marker"})", "/sys/marker:1: MARKER", ""},
        {R"({"pattern":"MARKER","path":"/proc/none"})", "", t.listError("/proc/none")},
        {R"({"pattern":"MARKER","path":"/w/node_modules"})", "/w/node_modules/m.js:1: MARKER", ""},
    };
    t.expect("grep_search", cases);
    // From the root: none of /dev, .git, node_modules or the state directory.
    const std::string all = t.call("grep_search", R"({"pattern":"MARKER","path":"/"})").Output;
    EXPECT_EQ(all,
              "/w/.gitignore:1: MARKER\n/w/node_modules.txt:1: MARKER\n/w/src/main.c:1: MARKER");
}

// A link leads no tool to the key store: grep_search does not read through it, list_dir and
// delete_file refuse it.
TEST(BrolSearchTools, LinksToTheKeyStoreAreRefused) {
    toolsFixture t;
    t.mkdir("/etc/dezaru");
    t.write("/etc/dezaru/apikey", "sk-secret\n");
    t.mkdir("/w");
    t.write("/w/ok.txt", "sk-public\n");
    ASSERT_TRUE(t.fx.shell().fs().Symlink("/etc/dezaru/apikey", "/w/key").ok());
    ASSERT_TRUE(t.fx.shell().fs().Symlink("../etc/dezaru", "/w/dir").ok());
    // A chain of two links: the first hop leads only to /w/key, so the check has to follow links
    // to the end to see the key store.
    ASSERT_TRUE(t.fx.shell().fs().Symlink("/w/key", "/w/key2").ok());
    // The pattern occurs in the key file as well as in ok.txt, so reading through a link would
    // show up as an extra row or a higher count.
    t.expect("grep_search", {
                                {R"({"pattern":"sk-","path":"/w"})", "/w/ok.txt:1: sk-public", ""},
                                {R"({"pattern":"sk-","path":"/w/key2"})",
                                 "no matches (0 files searched under /w/key2)", ""},
                            });
    t.expect("list_dir", {{R"({"path":"/w/dir"})", "", "refused: /w/dir holds the API key"}});
    t.expect("delete_file", {{R"({"path":"/w/key"})", "", "refused: /w/key holds the API key"}});
    // The refusal must come before anything is removed, so the link's target is checked to be
    // intact.
    EXPECT_EQ(t.fx.file("/etc/dezaru/apikey"), "sk-secret\n");
}

TEST(BrolSearchTools, WalkOrderLimitAndInterrupt) {
    toolsFixture t;
    t.mkdir("/o");
    t.mkdir("/o/b");
    t.mkdir("/o/B");
    for (const char* f : {"/o/c", "/o/b/z", "/o/b/a", "/o/B/x", "/o/a"}) t.write(f, "");
    std::vector<std::string> seen;
    base::CancelToken ctx;
    const bool cut =
        walkFiles(t.fx.shell(), ctx, "/o", [&](const std::string& p, const svc::DirEntry&) {
            seen.push_back(p);
            return true;
        });
    EXPECT_FALSE(cut);
    // Names sort by bytes, so `B` comes before `a`. Opening a directory pauses its parent: the
    // files of b appear between a and c, not after them.
    EXPECT_EQ(seen, (std::vector<std::string>{"/o/B/x", "/o/a", "/o/b/a", "/o/b/z", "/o/c"}));

    // A visit that says stop ends the whole walk.
    seen.clear();
    (void)walkFiles(t.fx.shell(), ctx, "/o", [&](const std::string& p, const svc::DirEntry&) {
        seen.push_back(p);
        return p != "/o/b/a";
    });
    // The path that asks for the stop has already been recorded, so it is the last one seen.
    EXPECT_EQ(seen, (std::vector<std::string>{"/o/B/x", "/o/a", "/o/b/a"}));

    // An interrupted request ends the walk at the next entry, with what was found so far.
    base::CancelToken cancelled;
    // The token is checked for each entry after it is counted and before it is visited, so a token
    // cancelled beforehand lets no visit happen. The walk reports this as not cut, and grep_search
    // answers normally with 0 files.
    cancelled.Cancel();
    EXPECT_FALSE(
        walkFiles(t.fx.shell(), cancelled, "/o", [&](const std::string&, const svc::DirEntry&) {
            ADD_FAILURE() << "visited after the interrupt";
            return true;
        }));
    EXPECT_EQ(t.run("grep_search", R"({"pattern":"x","path":"/o"})", cancelled).Output,
              "no matches (0 files searched under /o)");

    // More than 20000 entries: files and directories count alike.
    t.mkdir("/big");
    t.mkdir("/big/d");
    for (int i = 0; i < 20001; ++i)
        t.fx.fs().root().WriteFile(base::Sprintf("/big/d/f%05d", i), "q", false).ok();
    int64_t files = 0;
    EXPECT_TRUE(walkFiles(t.fx.shell(), ctx, "/big", [&](const std::string&, const svc::DirEntry&) {
        ++files;
        return true;
    }));
    // Entry 1 is d, and f00000 to f19998 are entries 2 to 20000. The next file is entry 20001,
    // which exceeds the limit and sets the cut flag without being visited.
    EXPECT_EQ(files, 19999);  // the directory d is the first entry
    const std::string grep = t.call("grep_search", R"({"pattern":"nothing","path":"/big"})").Output;
    EXPECT_EQ(grep,
              "no matches (19999 files searched under /big)\n[stopped after 20000 entries — search "
              "a narrower path]");
    EXPECT_EQ(t.call("file_search", R"({"query":"zzz","path":"/big"})").Output,
              "no files matching \"zzz\" under /big");
    // f19998 is the last file inside the limit, so finding it shows that the walk reaches its full
    // length before the note is added.
    const std::string found = t.call("file_search", R"({"query":"f19998","path":"/big"})").Output;
    EXPECT_EQ(found, "/big/d/f19998\n[stopped after 20000 entries — search a narrower path]\n");
}

TEST(BrolSearchTools, Globs) {
    struct row {
        std::string pattern, name;
        bool match;
    };
    // A slash is matched only by a literal or escaped slash, never by `*`, `?` or a class, even
    // one that lists it. A class needs a first member before `]` can close it, so `[]a]` is
    // malformed. globMatch validates the whole pattern first, so `nomatch[` is rejected for its
    // bracket and not for its first letter.
    const row rows[] = {
        {"*.conf", "nginx.conf", true},
        {"*.conf", ".conf", true},
        {"*.conf", "nginx.conf.bak", false},
        {"*", "", true},
        {"*", "a/b", false},
        {"a*b*c", "axxbyyc", true},
        {"a*b*c", "axxbyy", false},
        {"?.c", "a.c", true},
        {"?.c", "ab.c", false},
        {"?", "é", true},  // one character of two bytes
        {"??", "é", false},
        {"[a-c]x", "bx", true},
        {"[a-c]x", "dx", false},
        {"[^a-c]x", "dx", true},
        {"[^a-c]x", "ax", false},
        {"[é-ü]", "ö", true},
        {"[\\]]", "]", true},
        {"[\\-]", "-", true},
        {"\\*x", "*x", true},
        {"\\*x", "ax", false},
        {"\\?", "?", true},
        {"a\\/b", "a/b", true},
        {"a?b", "a/b", false},
        {"a[/]b", "a/b", false},
        // Malformed: nothing matches, not even the text itself.
        {"[a-", "[a-", false},
        {"[]", "[]", false},
        {"[]a]", "a", false},
        {"[a-]", "a", false},
        {"a\\", "a\\", false},
        {"*[", "x[", false},
        {"nomatch[", "other", false},
    };
    for (const row& r : rows) {
        EXPECT_EQ(globMatch(r.pattern, r.name), r.match) << r.pattern << " " << r.name;
    }
}

TEST(BrolSearchTools, FuzzyScore) {
    struct row {
        std::string query, name;
        int64_t score;
    };
    // A substring scores the difference in bytes: 10 - 4 = 6 for `conf`, and 4 - 3 = 1 for `ÄB`,
    // where the umlaut takes two bytes. Otherwise letters are matched in order: `ngcf` hits
    // offsets 0, 1, 6 and 9, skipping 0 + 4 + 2 bytes, so 10 + 6 + 1000 = 1016. The 1000 puts
    // scattered matches behind substring matches unless names get very long. Each match uses up
    // its byte, so `aa` fails on `a`.
    const row rows[] = {
        {"conf", "nginx.conf", 6},
        {"ngcf", "nginx.conf", 1016},
        {"xyz", "nginx.conf", -1},
        {"NGINX", "Nginx.Conf", 5},
        {"", "abc", 3},
        {"conf", "a.conf", 2},
        {"ÄB", "xäb", 1},
        {"ab", "ba", -1},
        {"ncf", "nginx.conf", 1017},
        {"aa", "a", -1},
    };
    for (const row& r : rows)
        EXPECT_EQ(fuzzyScore(r.query, r.name), r.score) << r.query << " " << r.name;
}

TEST(BrolSearchTools, FileSearch) {
    toolsFixture t;
    t.mkdir("/etc/nginx");
    t.write("/etc/nginx/nginx.conf", "");
    t.write("/etc/a.conf", "");
    t.mkdir("/many");
    for (int i = 0; i < 25; ++i) t.write(base::Sprintf("/many/f%02d.txt", i), "");
    t.cd("/etc");
    std::string twenty;
    for (int i = 0; i < 20; ++i) twenty += base::Sprintf("/many/f%02d.txt\n", i);
    const std::string missing = t.listError("/none");
    // The better of two scores counts: nginx.conf gets 12 from its path below the root and 6 from
    // its name. `nginx/ngx` can match only through the path, as the name has no slash. The 25
    // files in /many all score 6, and the stable sort keeps them in walk order, so f00 to f19 are
    // shown and 5 are left over. Unlike grep_search, a root that is a plain file is an error here.
    const std::vector<toolCase> cases = {
        // a.conf (2, from its name) ahead of nginx.conf (6), itself ahead of the rest.
        {R"({"query":"conf"})", "/etc/a.conf\n/etc/nginx/nginx.conf\n", ""},
        {R"({"query":"conf","path":"/etc/"})", "/etc/a.conf\n/etc/nginx/nginx.conf\n", ""},
        {R"({"query":"nginx/ngx"})", "/etc/nginx/nginx.conf\n", ""},
        {R"({"query":"f","path":"/many"})", twenty + "[5 more — make the query more specific]\n",
         ""},
        {R"({"query":"qqq","path":"/many"})", "no files matching \"qqq\" under /many", ""},
        {R"({"query":" \t "})", "", "query is empty"},
        {R"({"query":"x","path":"/none"})", "", missing},
        {R"({"query":"x","path":"/etc/a.conf"})", "", t.listError("/etc/a.conf")},
    };
    t.expect("file_search", cases);
}

}  // namespace
}  // namespace zelko::commands::brol
