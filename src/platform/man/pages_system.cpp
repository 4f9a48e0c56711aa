// The pages from basename to sync: path and hash utilities, jobs, the session's own commands,
// network, packages, hardware, accounts, kernel inspection and the language front ends.
// Every page describes the command as this system builds it; pages of names the shell has no
// command for say so and point at what does the work.

#include <vector>

#include "platform/man/pages.h"

namespace zelko::man::internal {

namespace {

// Builds the group as a fresh vector on every call, so the caller owns it and nothing is cached or
// shared between calls. The order of the entries is the order systemPages() keeps, which makes
// basename the first page of the whole result. The pages state limits the commands set for
// themselves: yes stops after 100 lines, so "yes ok | head -n 3" ends by itself and shows three
// lines.
std::vector<Page> utilityPages() {
    // The designators must follow the order in which Page declares its fields, so a new page
    // should copy this layout: Name, Synopsis, Desc, Options, Examples, SeeAlso. Neighbouring
    // string literals are joined with nothing between them, so each line of a text needs its own
    // \n, except the last, which has none. Desc opens with a one-sentence summary on a line of its
    // own. Examples holds one command per line and SeeAlso names split by a comma and a blank. A
    // field with nothing to say is an empty string.
    return {
        Page{
            .Name = "basename",
            .Synopsis = "basename <path>",
            .Desc = "Strip directory from filenames.\n"
                    "Prints the last element of the path, after trailing slashes are dropped.\n"
                    "There is no suffix argument; a path of slashes only prints an empty line.",
            .Options = "",
            .Examples = "basename /usr/lib/\n"
                        "basename /home/user/notes.txt",
            .SeeAlso = "dirname, ls",
        },
        Page{
            .Name = "dirname",
            .Synopsis = "dirname <path>",
            .Desc = "Strip last component from file name.\n"
                    "Prints everything before the last slash, after trailing slashes are\n"
                    "dropped. A bare name, or a path whose only slash is the first\n"
                    "character, prints /.",
            .Options = "",
            .Examples = "dirname /usr/lib/\n"
                        "dirname /home/user/notes.txt",
            .SeeAlso = "basename, pwd",
        },
        Page{
            .Name = "sha256sum",
            .Synopsis = "sha256sum [file]",
            .Desc = "Compute SHA-256 hash.\n"
                    "Prints the hash in hexadecimal, two blanks and the file name. In a\n"
                    "pipeline the input from the previous command is hashed instead, named -\n"
                    "when no file is given. Files are read from the system's file tree.",
            .Options = "",
            .Examples = "sha256sum notes.txt\n"
                        "echo hello | sha256sum",
            .SeeAlso = "cat, wc",
        },
        Page{
            .Name = "yes",
            .Synopsis = "yes [string...]",
            .Desc = "Output a string repeatedly until killed.\n"
                    "Prints y, or the arguments joined by blanks, on 100 lines and stops,\n"
                    "so a pipeline that reads it always ends.",
            .Options = "",
            .Examples = "yes\n"
                        "yes ok | head -n 3",
            .SeeAlso = "echo, seq",
        },
    };
}

// Covers the kernel's processes and the session's jobs together, because kill and top deal with
// both. The % sign tells them apart: "kill %1" stops background job 1, while "kill 3" takes 3 as a
// process handle. Job numbers, handles and the koids listed by ps are different numbers, so
// wording in these pages should name which one is meant.
std::vector<Page> jobPages() {
    // The exception for httpd and watch is stated twice, under fg and under wait. Both commands
    // block until a job ends, and a job that runs until killed would hold them forever, so fg
    // refuses it and wait passes over it. If another such job is added, both texts need its name.
    // The texts also hold bare % signs, as in "fg %2", so they are data to print and not fit to
    // serve as a printf format.
    return {
        Page{
            .Name = "ps",
            .Synopsis = "ps",
            .Desc = "Report process status.\n"
                    "Lists the processes of the system's kernel with their koid, name, state,\n"
                    "thread count, handle count and memory in KB.",
            .Options = "",
            .Examples = "",
            .SeeAlso = "top, kill, jobs",
        },
        Page{
            .Name = "top",
            .Synopsis = "top",
            .Desc = "Display running processes and background jobs.\n"
                    "Prints one snapshot, not a refreshing view: the kernel's processes, then\n"
                    "this session's background jobs with their state and elapsed time.",
            .Options = "",
            .Examples = "",
            .SeeAlso = "ps, jobs",
        },
        Page{
            .Name = "kill",
            .Synopsis = "kill <%job|handle>",
            .Desc = "Terminate a process or background job.\n"
                    "With %N the background job N is stopped and marked done. Any other\n"
                    "argument is a process handle, and that kernel process is killed.",
            .Options = "",
            .Examples = "kill %1\n"
                        "kill 3",
            .SeeAlso = "jobs, ps, fg",
        },
        Page{
            .Name = "jobs",
            .Synopsis = "jobs",
            .Desc = "List background jobs.\n"
                    "Shows each job started with & in this session: its number, state,\n"
                    "command line and the time since it started.",
            .Options = "",
            .Examples = "",
            .SeeAlso = "fg, bg, kill, wait",
        },
        Page{
            .Name = "fg",
            .Synopsis = "fg [%job]",
            .Desc = "Bring a background job to foreground.\n"
                    "Prints the job and waits until it ends; without an argument the newest\n"
                    "job is taken. Jobs that run until killed (httpd, watch) are refused.",
            .Options = "",
            .Examples = "fg\n"
                        "fg %2",
            .SeeAlso = "bg, jobs, wait",
        },
        Page{
            .Name = "bg",
            .Synopsis = "bg <%job>",
            .Desc = "Continue a stopped job in the background.\n"
                    "Background jobs here never stop, so bg only confirms that the job runs\n"
                    "in the background.",
            .Options = "",
            .Examples = "bg %1",
            .SeeAlso = "fg, jobs",
        },
        Page{
            .Name = "wait",
            .Synopsis = "wait [%job]",
            .Desc = "Wait for all background jobs to complete.\n"
                    "With %N only that job is waited for. Jobs that run until killed (httpd,\n"
                    "watch) are not waited for.",
            .Options = "",
            .Examples = "",
            .SeeAlso = "jobs, fg",
        },
        Page{
            .Name = "time",
            .Synopsis = "time <command>",
            .Desc = "Measure command execution time.\n"
                    "Runs the rest of the line as a command, then writes the elapsed real\n"
                    "time to standard error, so pipes and redirects do not catch it.",
            .Options = "",
            .Examples = "time sleep 1\n"
                        "time find / notes",
            .SeeAlso = "sleep, date",
        },
    };
}

// Gathers the commands that read or change the state of the running shell: aliases, variables,
// history, the exit status and the session itself. The set page belongs here although no such
// command exists. Its Desc says so in the second line and sends the reader to env and export, the
// pattern that the userdel, who, su and svc-call pages follow too.
std::vector<Page> sessionPages() {
    // The rules in these texts can be checked against small cases. With ll defined as "ls -l", "ll
    // /tmp" runs "ls -l /tmp", since only the first word is replaced. "export A=1 B" sets A and
    // ignores B, which has no = sign. With A at 5, "[ $A -gt 3 ]" sets status 0 and the echo after
    // && runs; with A at 3 the status is 1 and it does not. The history page's rule on passwords
    // is repeated under useradd and passwd in accountPages(), so the three must change together.
    return {
        Page{
            .Name = "alias",
            .Synopsis = "alias [name=value...]",
            .Desc = "Define or display aliases.\n"
                    "Without arguments lists every alias; name=value defines one. An alias\n"
                    "replaces the first word of a command, the other words follow it.\n"
                    "Defined at start: ll, la, cls, q and ..",
            .Options = "",
            .Examples = "alias\n"
                        "alias ll='ls -l'",
            .SeeAlso = "unalias, type",
        },
        Page{
            .Name = "unalias",
            .Synopsis = "unalias <name>",
            .Desc = "Remove an alias definition.\n"
                    "An unknown name is ignored.",
            .Options = "",
            .Examples = "unalias ll",
            .SeeAlso = "alias",
        },
        Page{
            .Name = "export",
            .Synopsis = "export KEY=VALUE...",
            .Desc = "Set an environment variable.\n"
                    "Sets each KEY=VALUE given; words without = are ignored. The session has\n"
                    "one set of variables, read by $VAR and listed by env.",
            .Options = "",
            .Examples = "export EDITOR=edit\n"
                        "export A=1 B=2",
            .SeeAlso = "env, set",
        },
        Page{
            .Name = "env",
            .Synopsis = "env [key]",
            .Desc = "Display all environment variables.\n"
                    "Prints every variable as KEY=VALUE in name order; with a key, only its\n"
                    "value.",
            .Options = "",
            .Examples = "",
            .SeeAlso = "export, set",
        },
        Page{
            .Name = "set",
            .Synopsis = "set",
            .Desc = "Display all shell variables.\n"
                    "The shell has no set command: shell and environment variables are one\n"
                    "set here, which env lists and NAME=value or export changes.",
            .Options = "",
            .Examples = "",
            .SeeAlso = "env, export",
        },
        Page{
            .Name = "history",
            .Synopsis = "history",
            .Desc = "Display command history.\n"
                    "Lists the lines entered in this session, numbered from 1. For useradd,\n"
                    "passwd and owner only the command and the user name are kept, never the\n"
                    "passwords.",
            .Options = "",
            .Examples = "",
            .SeeAlso = "alias",
        },
        Page{
            .Name = "source",
            .Synopsis = "source <file> | . <file>",
            .Desc = "Execute commands from a file.\n"
                    "Runs each line of the file in this session, so variables, aliases and\n"
                    "functions it defines stay afterwards.",
            .Options = "",
            .Examples = "source script.sh\n"
                        ". $HOME/.profile",
            .SeeAlso = "export, alias",
        },
        Page{
            .Name = "exit",
            .Synopsis = "exit",
            .Desc = "Exit the shell.\n"
                    "Prints Goodbye. and ends the session; logout does the same and also ends the\n"
                    "login, so the next session asks for one again.",
            .Options = "",
            .Examples = "",
            .SeeAlso = "console, sync",
        },
        Page{
            .Name = "clear",
            .Synopsis = "clear",
            .Desc = "Clear the terminal screen.\n"
                    "Clears the screen and puts the cursor at the top left.",
            .Options = "",
            .Examples = "",
            .SeeAlso = "history",
        },
        Page{
            .Name = "help",
            .Synopsis = "help",
            .Desc = "Display built-in command reference.\n"
                    "Prints the commands of the shell grouped by area, each with its short\n"
                    "usage form.",
            .Options = "",
            .Examples = "",
            .SeeAlso = "man, which, type",
        },
        Page{
            .Name = "test",
            .Synopsis = "test <expression> | [ <expression> ]",
            .Desc = "Evaluate conditional expressions.\n"
                    "Sets the exit status to 0 when true and 1 when false; prints nothing.\n"
                    "-n s, -z s: text is non-empty, empty; -e, -f, -d path: exists, is a\n"
                    "file, is a directory; = == != compare texts; -eq -ne -lt -le -gt -ge\n"
                    "compare integers; a leading ! negates; one word is true when not empty.",
            .Options = "",
            .Examples = "test -d /home && echo yes\n"
                        "[ $A -gt 3 ] && echo big",
            .SeeAlso = "expr",
        },
        Page{
            .Name = "read",
            .Synopsis = "read <var>",
            .Desc = "Read a line from stdin into a variable.\n"
                    "In a pipeline the first line of the input is taken; otherwise a line is\n"
                    "read from the console. Scripts have no console and read nothing.",
            .Options = "",
            .Examples = "read NAME\n"
                        "echo hi | read X",
            .SeeAlso = "echo, export",
        },
    };
}

// Describes the interface and connection views first, then the HTTP clients and the server they
// can talk to. The examples are tied together: those for curl and wget that use localhost name
// port 8080, which is the port httpd takes when started without -p. A server started with "-p
// 8000", as in the second httpd example, would not answer them there.
std::vector<Page> networkPages() {
    // The limits quoted here, such as four probes, 20 s, 8 MiB and port 8080, are typed into the
    // text and not read from the commands, so a change to a command's limit has to be repeated by
    // hand. The name rule under wget works on the final URL, after redirects: a last part of
    // logo.png is saved as logo.png, while a URL ending in a slash, or one whose last part is
    // page?x=1, is saved as index.html.
    return {
        Page{
            .Name = "ifconfig",
            .Synopsis = "ifconfig",
            .Desc = "Display network interface configuration.\n"
                    "Shows each interface that the network stack reports: name, UP or DOWN,\n"
                    "MTU, MAC address, IPv4 and IPv6 addresses and the RX and TX byte counts.",
            .Options = "",
            .Examples = "",
            .SeeAlso = "ping, netstat, hostname",
        },
        Page{
            .Name = "ping",
            .Synopsis = "ping [host]",
            .Desc = "Send ICMP echo requests to a host.\n"
                    "Sends four probes and reports each and the replies counted. When ICMP\n"
                    "is not available it makes four TCP connection attempts (port 80 unless\n"
                    "the host names one). Without a host a public DNS resolver is probed.",
            .Options = "",
            .Examples = "ping\n"
                        "ping example.com",
            .SeeAlso = "ifconfig, netstat, curl",
        },
        Page{
            .Name = "netstat",
            .Synopsis = "netstat",
            .Desc = "Display network connections and listening ports.\n"
                    "Prints protocol, local and remote address, state, process id and\n"
                    "program of each connection the network stack reports.",
            .Options = "netstat takes no options; arguments are ignored.",
            .Examples = "",
            .SeeAlso = "ifconfig, ss",
        },
        Page{
            .Name = "curl",
            .Synopsis = "curl [-X METHOD] [-d DATA] [-H hdr] [-I] [-o file] [-v] <url>",
            .Desc = "Transfer data from or to a server.\n"
                    "Sends one HTTP request and prints the body as received, or saves it.\n"
                    "Redirects are followed; the wait is at most 20 s and the body at most\n"
                    "8 MiB. A status of 400 or more ends with exit status 1.",
            .Options = "-X METHOD       Use METHOD instead of GET.\n"
                       "-d, --data DATA Send DATA as the body; GET becomes POST.\n"
                       "-H 'Name: val'  Add a request header.\n"
                       "-I, --head      Send HEAD and print only the status and headers.\n"
                       "-o, -O FILE     Save the body to FILE.\n"
                       "-v, --verbose   Print the status line and headers before the body.",
            .Examples = "curl example.com\n"
                        "curl -d 'a=1' http://localhost:8080/form\n"
                        "curl -o page.html https://example.com/",
            .SeeAlso = "wget, httpd",
        },
        Page{
            .Name = "wget",
            .Synopsis = "wget [-O file] <url>",
            .Desc = "Download files from the virtual web server.\n"
                    "Fetches the URL with GET and saves the body into the system's file tree.\n"
                    "The name is the -O value, or the last part of the final URL, or\n"
                    "index.html when that is empty or holds a query.",
            .Options = "",
            .Examples = "wget http://localhost:8080/index.html\n"
                        "wget -O logo.png https://example.com/logo.png",
            .SeeAlso = "curl, httpd",
        },
        Page{
            .Name = "httpd",
            .Synopsis = "httpd [start|stop|status|log] [-p port] [-r root] [-d] [-c cert -k key]",
            .Desc = "Control the virtual HTTP server.\n"
                    "status (the default) shows port, root, uptime and requests; stop stops\n"
                    "the server; log prints the access log, oldest first.\n"
                    "start serves the system's file tree on port 8080 from /var/www; -p and\n"
                    "-r change them, -d serves the real disk, -c and -k give a PEM\n"
                    "certificate and key for HTTPS, -l an access-log file and --redirect a\n"
                    "port that redirects plain HTTP. Start and stop need root or the owner.\n"
                    "Clients may upload (PUT, POST) and delete only where ZELKO_HTTPD_WRITES=1.",
            .Options = "",
            .Examples = "httpd start\n"
                        "httpd start -p 8000 -r /home/user/site\n"
                        "httpd status",
            .SeeAlso = "curl, wget",
        },
    };
}

// Collects the commands that reach outside the shell to the display, the installed packages and
// the debug console. hw and console both lead to the debug console but differ in what happens to
// the session: hw runs one command and returns, so its output can be piped as in "hw lspci | grep
// Virtio", whereas console leaves the shell.
std::vector<Page> machinePages() {
    // The pkg synopsis shows [name...] for all its subcommands at once, so Desc has to say how
    // many names each one takes: install accepts several, remove and info take one, and search
    // takes an optional query. Keep that detail in Desc when a subcommand is added, as the
    // synopsis alone does not give it.
    return {
        Page{
            .Name = "screenoff",
            .Synopsis = "screenoff [card]",
            .Desc = "Draw a white screen then blank the display.\n"
                    "Asks the display service to show a white screen on the card, 0 (the\n"
                    "default) or 1, and then blank it.",
            .Options = "",
            .Examples = "screenoff\n"
                        "screenoff 1",
            .SeeAlso = "xrandr",
        },
        Page{
            .Name = "pkg",
            .Synopsis = "pkg <install|remove|list|search|info|update> [name...]",
            .Desc = "Package manager for Zelko.\n"
                    "install installs one or more packages with their dependencies; remove\n"
                    "removes one; list shows the installed ones; search [query] searches the\n"
                    "catalogue (* marks installed); info shows one package's details; update\n"
                    "checks for updates. On an installed machine packages go to the data\n"
                    "disk and their programs are added to PATH.",
            .Options = "",
            .Examples = "pkg search\n"
                        "pkg install vim\n"
                        "pkg info git",
            .SeeAlso = "which, env",
        },
        Page{
            .Name = "hw",
            .Synopsis = "hw <command> [args]",
            .Desc = "Hardware interaction bridge to the debug console.\n"
                    "Runs one debug-console command from the shell, so its output works with\n"
                    "pipes and redirects: registers, CPUID, MSRs, I/O ports, interrupts, PCI,\n"
                    "ACPI, clocks, virtual memory, kernel objects and handles. Without\n"
                    "arguments it lists the commands.",
            .Options = "",
            .Examples = "hw\n"
                        "hw cpuid\n"
                        "hw lspci | grep Virtio",
            .SeeAlso = "console, kobj, handle",
        },
        Page{
            .Name = "console",
            .Synopsis = "console",
            .Desc = "Switch to the hardware debug console.\n"
                    "Leaves the shell and hands the terminal to the debug console.",
            .Options = "",
            .Examples = "",
            .SeeAlso = "hw, exit",
        },
    };
}

// Only useradd and passwd describe commands that exist in the shell. userdel, who and su are pages
// for names without a command, and each one points to what can be used instead: users, whoami, or
// exit followed by a new login. If one of these commands is ever added to the shell, its page must
// be rewritten and not just extended, since its text denies that the command exists.
std::vector<Page> accountPages() {
    // The examples of useradd and passwd form a sequence: the old password in the passwd example
    // is the one that the useradd example sets, so running them in that order fits the rule that
    // the old one must be right. Change the two together. For userdel and su the Examples field
    // shows the commands to use instead, never the missing command, so that each line shown can be
    // typed.
    return {
        Page{
            .Name = "useradd",
            .Synopsis = "useradd <name> <password>",
            .Desc = "Create a new user account.\n"
                    "Asks the session manager to create the account; the history keeps only\n"
                    "useradd and the name.",
            .Options = "",
            .Examples = "useradd alice plovan584",
            .SeeAlso = "passwd, whoami, id",
        },
        Page{
            .Name = "userdel",
            .Synopsis = "userdel <name>",
            .Desc = "Delete a user account.\n"
                    "The shell has no userdel command: accounts cannot be deleted from it.\n"
                    "users lists the existing accounts.",
            .Options = "",
            .Examples = "users",
            .SeeAlso = "useradd, passwd",
        },
        Page{
            .Name = "passwd",
            .Synopsis = "passwd <user> <old> <new>",
            .Desc = "Change user password.\n"
                    "Sets a new password when the old one is right; the history keeps only\n"
                    "passwd and the user name.",
            .Options = "",
            .Examples = "passwd alice plovan584 gildbramzet",
            .SeeAlso = "useradd, lock",
        },
        Page{
            .Name = "who",
            .Synopsis = "who",
            .Desc = "Show who is logged on.\n"
                    "The shell has no who command: whoami shows this session's user and\n"
                    "users lists every account.",
            .Options = "",
            .Examples = "",
            .SeeAlso = "whoami, id",
        },
        Page{
            .Name = "su",
            .Synopsis = "su <user>",
            .Desc = "Switch user.\n"
                    "The shell has no su command: a session keeps the user it logged in as.\n"
                    "Leave with exit and log in as the other user.",
            .Options = "",
            .Examples = "whoami\n"
                        "exit",
            .SeeAlso = "whoami, exit",
        },
    };
}

// Deals with two kernels that are easy to mix up. dmesg reads the log of the Linux kernel
// underneath, while kobj and handle look at objects of the system's own kernel, whose log is
// printed by klog. The service pages sit here as well, with svc-call standing for a name that the
// shell has no command for.
std::vector<Page> kernelPages() {
    // The Name is what the page is called and the Synopsis is what has to be typed, and the two
    // differ for kobj and handle: both start with hw, as they are debug-console commands. For
    // dmesg the form of the argument picks its meaning, so "dmesg 20" keeps the last 20 lines,
    // while "dmesg usb" keeps lines holding usb in either case. A filter made only of digits is
    // therefore taken as a count.
    return {
        Page{
            .Name = "dmesg",
            .Synopsis = "dmesg [count|filter]",
            .Desc = "Print kernel log messages.\n"
                    "Reads the ring buffer of the Linux kernel underneath. A number keeps the\n"
                    "last lines, any other word keeps lines holding it, case ignored. klog\n"
                    "prints the log of the system's own kernel.",
            .Options = "",
            .Examples = "",
            .SeeAlso = "kernel, uptime",
        },
        Page{
            .Name = "kobj",
            .Synopsis = "hw kobj [list|info <koid>]",
            .Desc = "Inspect kernel objects.\n"
                    "A debug-console command: list shows the kernel objects, info one object\n"
                    "by koid. From the shell it runs through hw.",
            .Options = "",
            .Examples = "",
            .SeeAlso = "handle, hw, ps",
        },
        Page{
            .Name = "handle",
            .Synopsis = "hw handle [list|info <id>]",
            .Desc = "Inspect handle table.\n"
                    "A debug-console command: list shows the handle table, info one handle.\n"
                    "From the shell it runs through hw; handles [handle] shows one handle's\n"
                    "object directly.",
            .Options = "",
            .Examples = "",
            .SeeAlso = "kobj, hw",
        },
        Page{
            .Name = "svc-list",
            .Synopsis = "svc-list",
            .Desc = "List registered userspace services.\n"
                    "Prints the names of the services registered with the service host, in\n"
                    "name order.",
            .Options = "",
            .Examples = "",
            .SeeAlso = "systemctl, svc-call",
        },
        Page{
            .Name = "svc-call",
            .Synopsis = "svc-call <service> <op> [data]",
            .Desc = "Call a userspace service directly.\n"
                    "The shell has no svc-call command: services are reached through the\n"
                    "commands built on them. svc-list names the services and systemctl shows\n"
                    "and controls them.",
            .Options = "",
            .Examples = "svc-list\n"
                        "systemctl status fshost",
            .SeeAlso = "svc-list, systemctl",
        },
    };
}

// The editor's page is its short reference card.
Page editPage() {
    // The whole reference sits in Desc, with Options left empty, so a key or an Ex command that
    // changes must be updated here by hand. The tables are lined up with blanks: the explanation
    // starts after 18 characters, as in "  x dd dw" padded with nine blanks, and only the longer
    // :set line runs past that. Some keys differ from common vi habits, such as U for redo, so the
    // list should not be filled in from memory of vi.
    return Page{
        .Name = "edit",
        .Synopsis = "edit [file]",
        .Desc =
            "Built-in vi-like text editor.\n"
            "Also vi and nano. One input line is one command; ESC, ENTER, TAB,\n"
            "BACKSPACE, CTRL-D and CTRL-U may be typed as words.\n"
            "Modes: Normal, Insert, Command (:), Search (/ ?), Visual (whole lines).\n"
            "Normal mode keys:\n"
            "  h j k l         left, down, up, right\n"
            "  0 $ ^           line start, line end, first non-blank\n"
            "  w b             next word, previous word\n"
            "  gg G <n>        first line, last line, line n\n"
            "  H M L           top, middle, bottom of the screen\n"
            "  CTRL-D CTRL-U   half a screen down, up\n"
            "  i a A I         insert before, after, at end, at first non-blank\n"
            "  o O             open a line below, above\n"
            "  x dd dw         delete character, line, word\n"
            "  d$ d0 dG        delete to line end, to line start, to the last line\n"
            "  yy p P J        yank line, paste after, paste before, join lines\n"
            "  u U             undo, redo (100 steps)\n"
            "  v               visual mode: j k move, y yanks, d or x deletes\n"
            "  / ? n N         search forward, backward, next, previous\n"
            "Ex commands:\n"
            "  :w [file]       write\n"
            "  :w! [file]      write over a file that could not be read\n"
            "  :wq :x          write and quit\n"
            "  :q :q!          quit, quit discarding changes\n"
            "  :e file         edit another file (:e! drops unsaved changes)\n"
            "  :r file         read a file in below the cursor\n"
            "  :s/old/new/[g]  substitute on the cursor's line\n"
            "  :set nu nonu ai noai ts=N   line numbers, auto-indent, tab stop\n"
            "  :run            run the buffer as a Tarvesh script\n"
            "  :<n>            go to line n\n"
            "In Insert mode every line is text; ESC returns to Normal mode.",
        .Options = "",
        .Examples =
            "edit notes.txt\n"
            "edit",
        .SeeAlso = "tvlang, cat",
    };
}

// The language's page is its short reference card: one example per feature.
Page tvlangPage() {
    // Each feature has a label padded to 12 characters, then sample code, so that the samples line
    // up; "If:" gets nine blanks and "Variables:" two. The samples hold quotes and backslashes,
    // which need escaping in the C++ literal: \"a\\n\" appears on the page as a quoted a followed
    // by a backslash and an n. With a single backslash the literal would hold a real line break
    // and split the row in two.
    return Page{
        .Name = "tvlang",
        .Synopsis = "tvlang [file] | tvlang -e <code>",
        .Desc =
            "Tarvesh programming language interpreter.\n"
            "Runs a script file, the code after -e, or a loop (tv> prompt) that keeps\n"
            "its variables between entries; exit or quit leaves the loop.\n"
            "Variables:  let x = 5   x += 1   (also -= *= /= %=)\n"
            "Numbers:    42  0x1F  010 (octal)  3.14  1.5e3\n"
            "Strings:    \"a\\n\"  'b'  `raw`   s.upper()  s.split(\",\")  s.trim()\n"
            "Operators:  + - * / % **  == != < <= > >=  and or not  & | ^ ~ << >>\n"
            "Arrays:     a = [1, 2]   a.push(3)   a[0]   a.map(fn(v) { v * 2 })\n"
            "Maps:       m = {name: \"x\", n: 1}   m[\"n\"]   m.keys()   m.has(\"n\")\n"
            "If:         if x > 0 { y = 1 } elif x < 0 { y = 2 } else { y = 0 }\n"
            "While:      while i < 10 { i += 1 }\n"
            "For:        for i = 0; i < 3; i += 1 { print(i) }\n"
            "For-in:     for c in \"abc\" { print(c) }   (strings, arrays, map keys)\n"
            "Functions:  fn add(a, b) { return a + b }   (no closures)\n"
            "Errors:     try { throw \"bad\" } catch e { print(e) }\n"
            "Comments:   # line   // line   /* block */\n"
            "Built-in functions:\n"
            "  print println printf sprint sprintf int float str bool type len range\n"
            "  append sort reverse keys values join split abs min max floor ceil round\n"
            "  sqrt pow log sin cos tan random randint chr ord hex bin time clock\n"
            "  assert error input exit; constants PI E INF",
        .Options = "",
        .Examples =
            "tvlang script.tv\n"
            "tvlang -e 'print(1 + 2)'\n"
            "tvlang",
        .SeeAlso = "edit, sql",
    };
}

// The database's page is its short reference card of the dialect.
Page sqlPage() {
    // Two rules here are easy to break when examples are added. The text after -e is split at each
    // semicolon, even inside quotes, so a value such as 'a;b' would be cut into two broken
    // statements and must not be shown. The SQL is also wrapped in single quotes for the shell,
    // which keeps the semicolons, brackets and the > in "id > 1" from being read as shell syntax.
    return Page{
        .Name = "sql",
        .Synopsis = "sql [-e 'statement; ...']",
        .Desc =
            "In-memory SQL database engine.\n"
            "Also sqlite. With -e runs the statements given, split at each semicolon;\n"
            "otherwise a loop with the prompt sql> (-> while a statement is open)\n"
            "that exit, quit or .quit leaves. Results print as a table and a count.\n"
            "Tables live in memory; every change is logged to disk first, so they\n"
            "survive a restart.\n"
            "Statements:\n"
            "  CREATE TABLE [IF NOT EXISTS] t (col TYPE [constraints], ...)\n"
            "  DROP TABLE [IF EXISTS] t\n"
            "  INSERT INTO t [(cols)] VALUES (...), (...)\n"
            "  SELECT [DISTINCT] exprs FROM t [JOIN u ON cond] [WHERE cond]\n"
            "         [GROUP BY exprs] [HAVING cond] [ORDER BY expr [ASC|DESC]]\n"
            "         [LIMIT n [OFFSET m]]\n"
            "  UPDATE t SET col = expr, ... [WHERE cond]\n"
            "  DELETE FROM t [WHERE cond]\n"
            "  SHOW TABLES   DESCRIBE t   BEGIN   COMMIT   ROLLBACK   CHECKPOINT\n"
            "Types: INT, FLOAT, TEXT, BOOL. Constraints: PRIMARY KEY, NOT NULL,\n"
            "  DEFAULT v, AUTOINCREMENT.\n"
            "Conditions: = != <> < <= > >= AND OR NOT, BETWEEN a AND b, IN (...),\n"
            "  LIKE with % and _ (case ignored), IS [NOT] NULL.\n"
            "Arithmetic: + - * / %; + joins texts.\n"
            "Functions: ABS ROUND UPPER LOWER TRIM LENGTH SUBSTR CONCAT REPLACE\n"
            "  COALESCE IFNULL; aggregates COUNT SUM AVG MIN MAX.\n"
            "Keywords ignore case; table names match exactly, column names do not.\n"
            "A ; inside quotes also ends a statement. Each shell session has its\n"
            "own transaction: BEGIN in one login leaves the others untouched.",
        .Options = "",
        .Examples =
            "sql\n"
            "sql -e 'CREATE TABLE t (id INT PRIMARY KEY, name TEXT)'\n"
            "sql -e 'SELECT name FROM t WHERE id > 1 ORDER BY name'",
        .SeeAlso = "tvlang, edit",
    };
}

// Returns a single Page, like the three reference cards before it, so systemPages() has to wrap it
// in braces to pass it on. The page describes a small language of its own: one ingest, then any
// number of filter and map stages, then one ship.
Page flowPage() {
    // The pipeline is quoted as one argument in the synopsis and the examples, because | and >
    // mean a pipe and a redirect to the shell. The examples stay within the 60-second limit the
    // page states: 5 records at 300 ms take about 1.5 s, 1000 at 10 ms about 10 s, and 10 at 1 s
    // about 10 s. In the last one, map gives each record the field key=last, so they are all
    // stored under that same key. The stage table starts its explanations after 30 characters, and
    // continuation lines are indented to match.
    return Page{
        .Name = "flow",
        .Synopsis = "flow '<ingest ...> | <filter/map ...> | <ship ...>'",
        .Desc =
            "Run a stream pipeline of text records.\n"
            "Stages are joined by |: first ingest with a source, last ship with a sink,\n"
            "any filter and map stages between. A record is a line of name=value words;\n"
            "its fields are those words. Each stage runs on a task of its own with\n"
            "queues of 16 records between them. A run stops after 60 seconds, at an\n"
            "interrupt, or when a pipe reader has all it takes, and then counts as a\n"
            "success; it ends with the line flow: <n> records shipped.\n"
            "Stages:\n"
            "  ingest timer:<dur>[:count]  a record n=<i> t=<unix time> every dur;\n"
            "                              count 0 or none: until stopped\n"
            "  filter <field> <op> <value> keep records where the test holds; op one of\n"
            "                              > < >= <= == != has (has needs a value word\n"
            "                              too); numbers compare as numbers, other texts\n"
            "                              only with == and !=; a missing field fails\n"
            "  map <field>=<value>         set a field (the printed line stays as it is)\n"
            "  ship stdout                 print each record's line\n"
            "  ship count                  count only\n"
            "  ship morv:<bucket>          store each record in the local object store\n"
            "                              under its key or id field, else rec-<n>\n"
            "A | can never be part of a value. Errors print as flow: and the reason.",
        .Options = "",
        .Examples =
            "flow 'ingest timer:300ms:5 | filter n >= 2 | ship stdout'\n"
            "flow 'ingest timer:10ms:1000 | filter n > 500 | ship count'\n"
            "flow 'ingest timer:1s:10 | map key=last | ship morv:ticks'",
        .SeeAlso = "sql, tvlang",
    };
}

}  // namespace

// Joins the groups above into one list and is the only function here visible outside the unnamed
// namespace. It does no lookup, sorting or check for duplicates: the order of the add calls is the
// order of the result, and two pages with the same Name would both stay in it. SeeAlso entries are
// plain text, so a misspelt or absent name goes unnoticed here. A new group function has no effect
// until it is passed to add below.
std::vector<Page> systemPages() {
    // Starts empty and grows with each add call. Growth may move the pages to new storage, so no
    // pointer or reference to an element may be kept between the calls.
    std::vector<Page> pages;
    // The parameter type is written out as std::vector<Page> so that the calls with a braced list
    // below compile; with an auto parameter the compiler could not deduce a type from the braces.
    // Taking the group by value gives the lambda its own vector, which it may empty. The capture
    // is by reference, because the pages must land in the vector that is returned, so the lambda
    // must not outlive this function.
    auto add = [&pages](std::vector<Page> group) {
        // The loop variable is a non-const reference for a reason: with const Page& the std::move
        // would still compile, but each page would quietly be copied. The moved-from pages stay in
        // group with unspecified content and are destroyed when the call ends, so nothing may read
        // them after this line. An empty group adds nothing.
        for (Page& page : group) pages.push_back(std::move(page));
    };
    // The groups go in by topic, and the list begins with the four utility pages. Moving one of
    // these calls moves its whole block of pages in the result.
    add(utilityPages());
    add(jobPages());
    add(sessionPages());
    add(networkPages());
    add(machinePages());
    add(accountPages());
    add(kernelPages());
    // The three reference cards come from functions that return one Page each, so the braces
    // gather them into a vector for a single add call. The elements of a braced list are built
    // from left to right, and they join the result in that order: edit, tvlang, sql.
    add({editPage(), tvlangPage(), sqlPage()});
    // The braces are needed even for one page, as add takes a vector and a Page does not convert
    // to one by itself.
    add({flowPage()});
    // The last two pages are written in place and do not belong to a group. The switches of man
    // are listed in its Desc after an empty line, with Options left blank, as other pages here do,
    // too; curl is the page that lists its switches in Options. sync comes last and closes the
    // range that the top of the file announces, so a page added after it would make that
    // description wrong.
    add({
        Page{
            .Name = "man",
            .Synopsis = "man <command> | man -k <keyword> | man -l",
            .Desc = "Display manual pages.\n"
                    "Shows the documentation of shell commands and system calls.\n"
                    "\n"
                    "-k <keyword>   Search the page names and descriptions for the keyword.\n"
                    "-l             List all pages.",
            .Options = "",
            .Examples = "man ls\n"
                        "man -k file\n"
                        "man -l",
            .SeeAlso = "help, which",
        },
        Page{
            .Name = "sync",
            .Synopsis = "sync",
            .Desc = "Synchronize filesystem state to persistent storage.\n"
                    "Saves the file tree, the accounts and the machine binding to\n"
                    "~/.zelko/state.json in one atomic step and prints State saved to disk.\n"
                    "A session without its own state, such as an SSH login, saves nothing.",
            .Options = "",
            .Examples = "",
            .SeeAlso = "exit",
        },
    });
    // Returning the local by name lets the compiler build it in the caller's place or move it, so
    // the list is not copied; wrapping it in std::move would only prevent the first. Each call
    // builds the full list again, so a caller that looks up pages often should keep the result.
    return pages;
}

}  // namespace zelko::man::internal
