/*
 * Pins down the page texts, the lookups and the exact terminal output of the manual. The
 * expectations live in three tables: the registration order with each NAME line, the names that
 * have options and the names that lack examples. Display is checked by capturing its output in a
 * string, reading it back into header, sections and footer, and comparing those with the Page that
 * Lookup returns. One short page is also spelled out byte for byte, so the layout is held without
 * the help of that reader. A new page needs its entry in the tables and a new total in the List
 * test.
 */
#include "platform/man/man.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/io.h"
#include "base/unicode.h"
#include "platform/man/pages.h"

namespace zelko::man {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::IsSupersetOf;

// Every page in registration order with its NAME line.
const std::vector<std::pair<std::string, std::string>> kNameLines = {
    {"ls", "List directory contents."},
    {"cd", "Change the current working directory."},
    {"pwd", "Print the current working directory."},
    {"mkdir", "Create a new directory."},
    {"rmdir", "Remove an empty directory."},
    {"touch", "Create an empty file or update timestamps."},
    {"cat", "Concatenate and display file contents."},
    {"echo", "Display a line of text."},
    {"cp", "Copy a file."},
    {"mv", "Move or rename a file."},
    {"rm", "Remove a file."},
    {"head", "Output the first part of files."},
    {"tail", "Output the last part of files."},
    {"wc", "Word, line, and byte count."},
    {"grep", "Search for patterns in text."},
    {"sort", "Sort lines of text."},
    {"uniq", "Report or omit repeated lines."},
    {"cut", "Remove sections from each line of files."},
    {"tr", "Translate or delete characters."},
    {"tee", "Read from stdin, write to both stdout and a file."},
    {"xargs", "Build and execute commands from stdin."},
    {"rev", "Reverse lines character-wise."},
    {"tree", "Display directory tree structure."},
    {"find", "Search for files in a directory hierarchy."},
    {"chmod", "Change file mode (permissions)."},
    {"chown", "Change file owner."},
    {"du", "Estimate file space usage."},
    {"df", "Report filesystem disk space usage."},
    {"lsblk", "List block devices."},
    {"blkid", "Print filesystem identity per partition."},
    {"mount", "Attach a filesystem, or show what is mounted."},
    {"umount", "Detach a filesystem."},
    {"setup", "Install Zelko onto a disk. THE ENTIRE DRIVE IS ERASED."},
    {"fsck", "Verify a partition table and the filesystems behind it."},
    {"ln", "Create a link to a file."},
    {"printf", "Format and print data."},
    {"seq", "Print a sequence of numbers."},
    {"expr", "Evaluate arithmetic expressions."},
    {"date", "Display the current date and time."},
    {"cal", "Display a calendar."},
    {"sleep", "Delay for a specified amount of time."},
    {"uptime", "Tell how long the system has been running."},
    {"uname", "Print system information. By default shows Zelko only (KivLinux)."},
    {"kernel", "Print the underlying Linux kernel version (/proc/version)."},
    {"hostname", "Show or set the system hostname."},
    {"id", "Print user identity."},
    {"whoami", "Print the current user name."},
    {"which", "Locate a command."},
    {"type", "Display information about command type."},
    {"basename", "Strip directory from filenames."},
    {"dirname", "Strip last component from file name."},
    {"sha256sum", "Compute SHA-256 hash."},
    {"yes", "Output a string repeatedly until killed."},
    {"ps", "Report process status."},
    {"top", "Display running processes and background jobs."},
    {"kill", "Terminate a process or background job."},
    {"jobs", "List background jobs."},
    {"fg", "Bring a background job to foreground."},
    {"bg", "Continue a stopped job in the background."},
    {"wait", "Wait for all background jobs to complete."},
    {"time", "Measure command execution time."},
    {"alias", "Define or display aliases."},
    {"unalias", "Remove an alias definition."},
    {"export", "Set an environment variable."},
    {"env", "Display all environment variables."},
    {"set", "Display all shell variables."},
    {"history", "Display command history."},
    {"source", "Execute commands from a file."},
    {"exit", "Exit the shell."},
    {"clear", "Clear the terminal screen."},
    {"help", "Display built-in command reference."},
    {"test", "Evaluate conditional expressions."},
    {"read", "Read a line from stdin into a variable."},
    {"ifconfig", "Display network interface configuration."},
    {"ping", "Send ICMP echo requests to a host."},
    {"netstat", "Display network connections and listening ports."},
    {"curl", "Transfer data from or to a server."},
    {"wget", "Download files from the virtual web server."},
    {"httpd", "Control the virtual HTTP server."},
    {"screenoff", "Draw a white screen then blank the display."},
    {"pkg", "Package manager for Zelko."},
    {"hw", "Hardware interaction bridge to the debug console."},
    {"console", "Switch to the hardware debug console."},
    {"useradd", "Create a new user account."},
    {"userdel", "Delete a user account."},
    {"passwd", "Change user password."},
    {"who", "Show who is logged on."},
    {"su", "Switch user."},
    {"dmesg", "Print kernel log messages."},
    {"kobj", "Inspect kernel objects."},
    {"handle", "Inspect handle table."},
    {"svc-list", "List registered userspace services."},
    {"svc-call", "Call a userspace service directly."},
    {"edit", "Built-in vi-like text editor."},
    {"tvlang", "Tarvesh programming language interpreter."},
    {"sql", "In-memory SQL database engine."},
    {"flow", "Run a stream pipeline of text records."},
    {"man", "Display manual pages."},
    {"sync", "Synchronize filesystem state to persistent storage."},
};

// Checked in both directions by the layout test: a name in this set must have option text, and a
// name outside it must have none. The setup page is not here although it takes flags, because its
// flags are explained in the description and its Options field is empty.
const std::set<std::string> kWithOptions = {"head", "tail", "wc",    "grep",    "sort", "uniq",
                                            "cut",  "tr",   "uname", "netstat", "curl"};

// The pages whose Examples field must be empty; every other page must have at least some example
// text. The set is independent of kWithOptions: uname and netstat are in both, having options but
// no examples.
const std::set<std::string> kWithoutExamples = {
    "pwd",     "rmdir",  "df",     "date",     "uptime",   "uname",   "kernel",  "hostname",
    "id",      "whoami", "ps",     "top",      "jobs",     "wait",    "env",     "set",
    "history", "exit",   "clear",  "help",     "ifconfig", "netstat", "console", "who",
    "dmesg",   "kobj",   "handle", "svc-list", "sync"};

// Captures what Display writes as one string, so that a test can compare it whole. The name is
// passed on exactly as given, which the tests of letter case and of unknown names depend on.
std::string display(std::string_view name) {
    base::StringWriter out;
    Display(name, out);
    return out.Take();
}

// The horizontal line above and below the sections: 72 box-drawing characters. Each takes three
// bytes in UTF-8, so the string is 216 bytes long though it fills 72 columns; its size() must not
// be used as a width.
std::string rule() {
    std::string r;
    for (int i = 0; i < 72; ++i) r += "\u2500";
    return r;
}

// Cuts at every newline and keeps the empty pieces, so the number of line ends can be checked.
// Text that ends in a newline gives a last empty element: "a\n" becomes {"a", ""}, and "" becomes
// {""}. The result is therefore never empty.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    // Whatever follows the last newline, which is the empty string when the text ends in one.
    // parse counts on this piece to tell one closing newline from two.
    lines.push_back(text.substr(start));
    return lines;
}

// A displayed page taken apart again. The header and footer are kept as raw lines, escape
// sequences and padding included, while headings lose their escapes and body lines their indent,
// so that a section can be compared directly with a field of Page. The sections stay in display
// order, which makes a comparison of the vector check the order too.
struct parsedPage {
    std::string header;
    std::vector<std::pair<std::string, std::string>> sections;  // heading, unindented text
    std::string footer;
};

// Reads a displayed page back, failing the test at the first line out of the layout.
parsedPage parse(const std::string& shown) {
    // Filled in step by step and returned even when a check fails, since the checks here only
    // record a failure. A caller may thus get a page with sections or a footer missing.
    parsedPage p;
    const std::vector<std::string> lines = splitLines(shown);
    // Index of the next unread line, shared by the lambda below and the loops. It ends equal to
    // lines.size() when the output has been used up exactly.
    size_t i = 0;
    // Hands out one line and moves on. Past the end it gives "<end>", which equals neither an
    // empty line nor a rule nor a heading, so output that is cut short fails a check instead of
    // reading outside the vector.
    auto next = [&]() -> std::string { return i < lines.size() ? lines[i++] : "<end>"; };
    EXPECT_EQ(next(), "");
    p.header = next();
    EXPECT_EQ(next(), rule());
    // One round per section: an empty line, a heading, then the body. The closing rule also has an
    // empty line before it, so that line is read first and only then is it decided whether a
    // heading or the end follows.
    while (i < lines.size()) {
        EXPECT_EQ(next(), "") << "before line " << i;
        std::string line = next();
        if (line == rule()) break;
        // Terminal escapes: ESC (octal 33) with 1;4 turns on bold and underline, and with 0 resets
        // all attributes.
        const std::string open = "\33[1;4m", close = "\33[0m";
        // Stops at the first line that is not a heading, as nothing after it could be matched to a
        // section. The test also protects the substr below: a line that has both the opening and
        // the closing sequence is at least 10 bytes long, so the subtraction there cannot wrap
        // around.
        if (!line.starts_with(open) || !line.ends_with(close)) {
            ADD_FAILURE() << "not a heading: " << line;
            return p;
        }
        // Keeps what lies between the two escapes. For the NAME heading the line has 14 bytes, the
        // opening 6 and the closing 4, which leaves the 4 letters from offset 6.
        std::string heading = line.substr(open.size(), line.size() - open.size() - close.size());
        std::string body;
        // Tells whether a newline must go before the next body line. Testing body.empty() would
        // not do, because a body may start with a line that holds nothing but the indent.
        bool first = true;
        // A section ends at a line with no characters at all. A blank line inside a description
        // still carries its seven-blank indent, so it does not end the section and stays part of
        // the body.
        while (i < lines.size() && !lines[i].empty()) {
            EXPECT_TRUE(lines[i].starts_with("       ")) << heading << ": " << lines[i];
            if (!first) body += '\n';
            // Drops the indent of seven columns. The min keeps the offset within the line, because
            // substr throws when it starts past the end; a faulty line of 3 characters then gives
            // an empty string, and the check above has already recorded the failure.
            body += lines[i].substr(std::min<size_t>(7, lines[i].size()));
            first = false;
            ++i;
        }
        p.sections.emplace_back(std::move(heading), std::move(body));
    }
    // The line right after the closing rule, where the loop stopped reading.
    p.footer = next();
    // The final empty line, and nothing after its line end.
    EXPECT_EQ(next(), "");
    // The output ends in two newlines after the footer text, and splitLines turns these into two
    // empty pieces: the empty line itself and the nothing after it. With one newline this second
    // read would give "<end>" and fail.
    EXPECT_EQ(next(), "");
    EXPECT_EQ(i, lines.size()) << "text after the footer";
    return p;
}

// Joins the two parts in the order they are registered and compares them with kNameLines position
// by position. This works on the raw lists and not on List(), whose sorted result no longer shows
// the registration order.
TEST(ManTest, RegistersEveryPageInItsOrder) {
    std::vector<Page> pages = internal::filePages();
    for (Page& p : internal::systemPages()) pages.push_back(std::move(p));
    // Fatal on purpose: the loop uses the same index for both vectors, so a page too many would
    // read past the end of kNameLines.
    ASSERT_EQ(pages.size(), kNameLines.size());
    for (size_t i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(pages[i].Name, kNameLines[i].first);
        // The first line of the description serves as the NAME line of the displayed page, so a
        // change of wording there must be repeated in kNameLines.
        EXPECT_EQ(firstLine(pages[i].Desc), kNameLines[i].second) << pages[i].Name;
    }
}

// List must give the registered names sorted, without regard to the order of the page files. The
// total is written as a number, so adding or removing a page means changing it here as well as in
// kNameLines.
TEST(ManTest, ListsAllNamesInByteOrder) {
    const std::vector<std::string> names = List();
    ASSERT_EQ(names.size(), 99u);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // Byte order puts "bg" before "blkid" because g comes before l. The fatal size check above
    // guarantees that five names are there to copy.
    EXPECT_THAT(std::vector<std::string>(names.begin(), names.begin() + 5),
                ElementsAre("alias", "basename", "bg", "blkid", "cal"));
    // is_sorted accepts equal neighbours, so a name listed twice would pass it; a set drops the
    // repeat and its size would then differ.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
}

// Checks the fields of each page first and then that Display shows exactly those fields, section
// by section. Together with the tables this covers every registered command, and a failure carries
// the page name through SCOPED_TRACE.
TEST(ManTest, EveryPageDisplaysInTheFixedLayout) {
    for (const auto& [name, nameLine] : kNameLines) {
        SCOPED_TRACE(name);
        const std::optional<Page> page = Lookup(name);
        ASSERT_TRUE(page.has_value());
        EXPECT_EQ(page->Name, name);
        // Section 8 holds only setup; the other pages leave the field at its default of 1.
        EXPECT_EQ(page->Section, name == "setup" ? 8 : 1);
        EXPECT_FALSE(page->Synopsis.empty());
        EXPECT_FALSE(page->SeeAlso.empty());
        EXPECT_EQ(page->SeeAlso.find('\n'), std::string::npos);
        // Both sides are bools, so this fails when a page outside the set gains options as well as
        // when one inside it loses them.
        EXPECT_EQ(!page->Options.empty(), kWithOptions.count(name) == 1);
        EXPECT_EQ(page->Examples.empty(), kWithoutExamples.count(name) == 1);
        // Page text must hold no escape character: the bold and underline in the output come from
        // the layout, and an escape in a field would alter the terminal in the middle of a body.
        for (const std::string* text :
             {&page->Synopsis, &page->Desc, &page->Options, &page->Examples, &page->SeeAlso})
            EXPECT_EQ(text->find('\33'), std::string::npos) << *text;

        const parsedPage shown = parse(display(name));
        // The command name in capitals with its section in brackets, set in bold. For ls this is
        // "LS(1)" between the two escapes.
        const std::string title = "\33[1m" + base::unicode::ToUpper(name) + "(" +
                                  std::to_string(page->Section) + ")\33[0m";
        // The title stands at both ends of the header. The blanks bring the left title and the gap
        // to 72 visible columns, and the right title starts after them: ls takes 5 columns and 67
        // blanks. The section number is one digit, so the title is three characters longer than
        // the name, hence 72 - 3 = 69. Escapes take no columns and are not counted.
        EXPECT_EQ(shown.header, title + std::string(69 - name.size(), ' ') + title);
        // The three sections that no page lacks. The first description line is shown twice, once
        // after the name and a dash under NAME and once again as the start of DESCRIPTION, since
        // Desc is shown whole.
        std::vector<std::pair<std::string, std::string>> want = {
            {"NAME", name + " \u2014 " + nameLine},
            {"SYNOPSIS", page->Synopsis},
            {"DESCRIPTION", page->Desc}};
        // An empty field has no heading at all, not a heading with an empty body. The order of
        // these additions matters because the sections are compared as a sequence.
        if (!page->Options.empty()) want.emplace_back("OPTIONS", page->Options);
        if (!page->Examples.empty()) want.emplace_back("EXAMPLES", page->Examples);
        want.emplace_back("SEE ALSO", page->SeeAlso);
        EXPECT_EQ(shown.sections, want);
        // The gap in the footer is a fixed 52 blanks and does not depend on the name; only the
        // section number after "Page" differs between pages.
        EXPECT_EQ(shown.footer,
                  "Zelko Manual" + std::string(52, ' ') + "Page " + std::to_string(page->Section));
    }
}

// Holds the complete output without using parse, so an error shared by parse and the layout cannot
// go unseen. The pwd page suits this because it has neither options nor examples: SEE ALSO follows
// DESCRIPTION directly. Any rewording of that page must be copied here.
TEST(ManTest, DisplaysAShortPageByteForByte) {
    const std::string r = rule();
    EXPECT_EQ(display("pwd"),
              "\n"
              "\33[1mPWD(1)\33[0m" +
                  std::string(66, ' ') + "\33[1mPWD(1)\33[0m\n" + r +
                  "\n"
                  "\n"
                  "\33[1;4mNAME\33[0m\n"
                  "       pwd \u2014 Print the current working directory.\n"
                  "\n"
                  "\33[1;4mSYNOPSIS\33[0m\n"
                  "       pwd\n"
                  "\n"
                  "\33[1;4mDESCRIPTION\33[0m\n"
                  "       Print the current working directory.\n"
                  "       Prints the absolute path of the shell's working directory, the "
                  "directory\n"
                  "       that relative paths start from.\n"
                  "\n"
                  "\33[1;4mSEE ALSO\33[0m\n"
                  "       cd, ls\n"
                  "\n" +
                  r + "\nZelko Manual" + std::string(52, ' ') + "Page 1\n\n");
}

// Spells out the gap for two names of different length and for both section numbers in use: LS(1)
// has 5 columns and 67 blanks, SETUP(8) has 8 columns and 64 blanks, 72 in each case.
TEST(ManTest, HeaderWidthFollowsTheNameAndSection) {
    const std::string ls = display("ls");
    EXPECT_TRUE(
        ls.starts_with("\n\33[1mLS(1)\33[0m" + std::string(67, ' ') + "\33[1mLS(1)\33[0m\n"));
    // The whole output is the same however the name was typed, because the title and the NAME line
    // are made from the stored page and not from the argument.
    EXPECT_EQ(display("LS"), ls);

    const std::string setup = display("setup");
    EXPECT_TRUE(setup.starts_with("\n\33[1mSETUP(8)\33[0m" + std::string(64, ' ') +
                                  "\33[1mSETUP(8)\33[0m\n"));
    EXPECT_TRUE(setup.ends_with("Zelko Manual" + std::string(52, ' ') + "Page 8\n\n"));
}

// The blank line in the description of man must come out as seven blanks and not as an empty line.
// parse takes an empty line as the end of a section, so without the indent it would cut the
// description short there.
TEST(ManTest, BlankDescriptionLineKeepsItsIndent) {
    EXPECT_THAT(display("man"), ::testing::HasSubstr("system calls.\n       \n       -k"));
}

// The message repeats the argument unchanged, so "FOO" is not shown in lower case, and an empty
// name leaves a blank before the newline. "ls -l" shows that the whole string is the key: it is
// not cut at the blank to find ls.
TEST(ManTest, UnknownNameIsReportedAsTyped) {
    for (const std::string name : {"foo", "FOO", "", "ls -l"}) {
        EXPECT_EQ(display(name), "No manual entry for " + name + "\n");
        EXPECT_FALSE(Lookup(name).has_value());
    }
}

// Names with a hyphen and with digits are included because only their letters change. The page
// found carries the lower-case registry key, not the spelling asked for.
TEST(ManTest, LookupIgnoresCase) {
    for (const std::string name : {"ls", "LS", "Ls", "SVC-LIST", "Sha256Sum"}) {
        const std::optional<Page> page = Lookup(name);
        ASSERT_TRUE(page.has_value()) << name;
        EXPECT_EQ(page->Name, base::unicode::ToLower(name));
    }
}

// The cases at the edges: empty text and text that starts with a newline both give an empty
// string, text without a newline comes back whole, and a closing newline is not part of the
// result.
TEST(ManTest, FirstLine) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"one", "one"}, {"one\ntwo", "one"}, {"\ntwo", ""}, {"one\n", "one"}};
    for (const auto& [text, want] : cases) EXPECT_EQ(firstLine(text), want) << text;
}

// Reduces a search result to its page names and keeps their order, so the tests below can check
// the sorting as well as the contents.
std::vector<std::string> names(const std::vector<Page>& pages) {
    std::vector<std::string> out;
    for (const Page& p : pages) out.push_back(p.Name);
    return out;
}

// Every text contains the empty string, so an empty query selects all pages. Comparing with List()
// also requires the same ascending order from Search.
TEST(ManTest, EmptySearchFindsEveryPageByName) {
    EXPECT_EQ(names(Search("")), List());
}

// Uses a query in capitals to show that its case is ignored. The expected names are only a subset,
// so that pages which happen to mention a directory may come and go without breaking the test.
TEST(ManTest, SearchReadsNamesAndWholeDescriptions) {
    const std::vector<std::string> found = names(Search("DIRECTORY"));
    EXPECT_TRUE(std::is_sorted(found.begin(), found.end()));
    EXPECT_THAT(found, IsSupersetOf({"ls", "cd", "pwd", "mkdir", "rmdir", "tree", "find"}));
    for (const std::string& name : found) {
        // No registered name contains "directory", so each hit must come from a description, and
        // this confirms it. Lookup needs no check before the arrow because the name was just
        // returned by Search.
        const std::string desc = base::unicode::ToLower(Lookup(name)->Desc);
        EXPECT_NE(desc.find("directory"), std::string::npos) << name;
    }
    // A word past the NAME line, and a word of a page name only.
    EXPECT_THAT(names(Search("Migration")), ElementsAre("setup"));
    // Asks only that both pages are among the hits, since another description may mention one of
    // these names.
    EXPECT_THAT(names(Search("svc-")), IsSupersetOf({"svc-call", "svc-list"}));
}

// Search covers just the name and the description. Each word below is taken from one of the other
// fields, and the result must be empty for all pages, not only for the page named, so none of
// these words may be used in a description.
TEST(ManTest, SearchSkipsSynopsisOptionsAndExamples) {
    const std::pair<std::string, std::string> cases[] = {
        {"fsck", "zelko_disk.img"},  // examples only
        {"grep", "[-ivnc]"},         // synopsis only
        {"head", "-count"},          // options only
    };
    for (const auto& [page, word] : cases) {
        const Page p = *Lookup(page);
        // Makes sure the word still stands in the page. If it were edited away, the empty search
        // result below would hold for the wrong reason.
        ASSERT_NE((p.Synopsis + p.Options + p.Examples).find(word), std::string::npos) << word;
        EXPECT_THAT(Search(word), IsEmpty()) << word;
    }
}

}  // namespace
}  // namespace zelko::man
