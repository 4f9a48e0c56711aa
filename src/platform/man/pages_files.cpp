// The pages of the file, text, storage and utility commands, in registration order.

#include <vector>

#include "platform/man/pages.h"

namespace zelko::man::internal {

// Supplies the first part of the registry, from ls to type, as one list of string literals;
// systemPages continues it with basename. The call keeps no state and builds a new vector each
// time. The texts are the data behind all other operations: Name is the key of a lookup, Name and
// Desc are what a search reads, and the first line of Desc is shown under NAME and again at the
// top of DESCRIPTION. The position of an entry matters, because the tests compare the list with
// their own table index by index.
std::vector<Page> filePages() {
    // Designators must follow the field order of Page. An entry without .Section gets 1; setup
    // alone sets 8. Adjacent literals are joined with nothing between them, so each line but the
    // last needs its own "\n": without the one after "List directory contents." the NAME line
    // would run on into the next sentence. A backslash meant to be read is doubled, as in the echo
    // page. An empty Options or Examples drops that heading from the display. Lines carry no
    // indent for the page margin, as the display adds seven blanks.
    return {
        {.Name = "ls",
         .Synopsis = "ls [-l] [path]",
         .Desc = "List directory contents.\n"
                 "Shows the entries of a directory, the working directory by default, on\n"
                 "one line sorted by name; the name of a directory ends in \"/\". With -l\n"
                 "every entry has a line of its own: d for a directory or - for a file,\n"
                 "the size in bytes and the name. A path that names a file lists that file\n"
                 "alone.",
         .Options = "",
         .Examples = "ls\n"
                     "ls -l /home/user\n"
                     "ls /proc",
         .SeeAlso = "cd, pwd, tree, find, du"},
        {.Name = "cd",
         .Synopsis = "cd [dir]",
         .Desc = "Change the current working directory.\n"
                 "Without an argument, goes to $HOME; \"cd ..\" goes up one level. Any other\n"
                 "path, absolute or relative to the working directory, must name an\n"
                 "existing directory; otherwise the working directory stays where it was.",
         .Options = "",
         .Examples = "cd /home/user\n"
                     "cd ..\n"
                     "cd",
         .SeeAlso = "pwd, ls"},
        {.Name = "pwd",
         .Synopsis = "pwd",
         .Desc = "Print the current working directory.\n"
                 "Prints the absolute path of the shell's working directory, the directory\n"
                 "that relative paths start from.",
         .Options = "",
         .Examples = "",
         .SeeAlso = "cd, ls"},
        {.Name = "mkdir",
         .Synopsis = "mkdir [-p] <dir>...",
         .Desc = "Create a new directory.\n"
                 "Creates every directory named; its parent directory must exist. With -p\n"
                 "(--parents) missing parents are created too, and a directory that\n"
                 "already exists is not an error.",
         .Options = "",
         .Examples = "mkdir projects\n"
                     "mkdir -p /home/user/src/demo",
         .SeeAlso = "rmdir, rm, ls"},
        {.Name = "rmdir",
         .Synopsis = "rmdir <dir>",
         .Desc = "Remove an empty directory.\n"
                 "This shell has no rmdir command of its own. To remove a directory use\n"
                 "rm, which removes the directory together with everything inside it.",
         .Options = "",
         .Examples = "",
         .SeeAlso = "rm, mkdir"},
        {.Name = "touch",
         .Synopsis = "touch <file>",
         .Desc = "Create an empty file or update timestamps.\n"
                 "A file that exists gets the current time as its modification time; a\n"
                 "name that does not exist becomes an empty file, provided its parent\n"
                 "directory exists. Only the first name is used.",
         .Options = "",
         .Examples = "touch notes.txt",
         .SeeAlso = "cat, ls, mkdir"},
        {.Name = "cat",
         .Synopsis = "cat [file...]",
         .Desc = "Concatenate and display file contents.\n"
                 "Prints each file in turn, adding a newline where a file does not end in\n"
                 "one. A file that cannot be read prints its error and sets status 1; the\n"
                 "others are still shown. Without a file, prints its pipe or standard\n"
                 "input.",
         .Options = "",
         .Examples = "cat notes.txt\n"
                     "cat /proc/version\n"
                     "echo hello | cat",
         .SeeAlso = "head, tail, tee, echo"},
        {.Name = "echo",
         .Synopsis = "echo [-n] [-e] [text...]",
         .Desc = "Display a line of text.\n"
                 "Prints its arguments separated by single blanks, then a newline. -n\n"
                 "leaves out the newline; -e turns \\n into a newline and \\t into a tab\n"
                 "(-en and -ne do both).",
         .Options = "",
         .Examples = "echo hello world\n"
                     "echo -n \"no newline\"\n"
                     "echo -e \"one\\ttwo\"",
         .SeeAlso = "printf, cat"},
        {.Name = "cp",
         .Synopsis = "cp <src> <dst>",
         .Desc = "Copy a file.\n"
                 "Copies a file, or a directory with everything below it, to the path dst.\n"
                 "dst is the new name itself: a file already there is replaced, a\n"
                 "directory already there is refused, and a directory cannot be copied\n"
                 "into itself.",
         .Options = "",
         .Examples = "cp notes.txt notes.bak\n"
                     "cp /home/user/src /home/user/src-old",
         .SeeAlso = "mv, rm, ln"},
        {.Name = "mv",
         .Synopsis = "mv <src> <dst>",
         .Desc = "Move or rename a file.\n"
                 "Moves a file, or a directory with everything below it, to the path dst,\n"
                 "which is its new name, not a directory to move into: a directory already\n"
                 "at dst is refused. A directory cannot be moved into itself.",
         .Options = "",
         .Examples = "mv draft.txt final.txt\n"
                     "mv old /home/user/archive/old",
         .SeeAlso = "cp, rm"},
        {.Name = "rm",
         .Synopsis = "rm <path>",
         .Desc = "Remove a file.\n"
                 "Removes the file or directory named, a directory with everything below\n"
                 "it, without asking. Only the first path is used; the root of a file tree\n"
                 "cannot be removed.",
         .Options = "",
         .Examples = "rm notes.bak\n"
                     "rm /home/user/tmp",
         .SeeAlso = "rmdir, mv, ls"},
        {.Name = "head",
         .Synopsis = "head [-n count] [file]",
         .Desc = "Output the first part of files.\n"
                 "Prints the first 10 lines of a file, or of its pipe input, exactly as\n"
                 "they stand. A count of 0 or less prints nothing.",
         .Options = "-n count   print the first count lines instead of 10\n"
                    "-count     the same as -n count",
         .Examples = "head notes.txt\n"
                     "head -n 3 notes.txt\n"
                     "ls -l | head -5",
         .SeeAlso = "tail, cat, wc"},
        {.Name = "tail",
         .Synopsis = "tail [-n count] [file]",
         .Desc = "Output the last part of files.\n"
                 "Prints the last 10 lines of a file, or of its pipe input, each ending in\n"
                 "a newline. A count of 0 or less prints nothing.",
         .Options = "-n count   print the last count lines instead of 10\n"
                    "-count     the same as -n count",
         .Examples = "tail notes.txt\n"
                     "dmesg | tail -n 5",
         .SeeAlso = "head, cat"},
        {.Name = "wc",
         .Synopsis = "wc [-lwc] [file]",
         .Desc = "Word, line, and byte count.\n"
                 "Counts the newlines, words and characters of a file, or of its pipe\n"
                 "input, and prints them on one line separated by tabs. A word is a run of\n"
                 "characters that are not white space; characters are UTF-8 code points.",
         .Options = "-l   print the line count\n"
                    "-w   print the word count\n"
                    "-c   print the character count\n"
                    "     Letters combine in one word (-lw); of several option words the last\n"
                    "     one decides.",
         .Examples = "wc notes.txt\n"
                     "cat notes.txt | wc -l",
         .SeeAlso = "grep, head, tail"},
        {.Name = "grep",
         .Synopsis = "grep [-ivnc] <pattern> [file]",
         .Desc = "Search for patterns in text.\n"
                 "Prints the lines of a file, or of its pipe input, that contain the\n"
                 "pattern. The pattern is plain text matched literally: no character in it\n"
                 "is special. The status is 1 when no line was selected.",
         .Options = "-i   ignore letter case\n"
                    "-v   select the lines that do not contain the pattern\n"
                    "-n   put the line number and a colon before each line\n"
                    "-c   print only the number of selected lines",
         .Examples = "grep error log.txt\n"
                     "dmesg | grep -i usb\n"
                     "grep -c TODO notes.txt",
         .SeeAlso = "sort, uniq, wc, find"},
        {.Name = "sort",
         .Synopsis = "sort [-rnu] [file]",
         .Desc = "Sort lines of text.\n"
                 "Prints the lines of a file, or of its pipe input, sorted in byte order.",
         .Options = "-r   reverse the order\n"
                    "-n   compare each line as an integer (blanks around it are ignored,\n"
                    "     a line that is not a number counts as 0); equal numbers keep\n"
                    "     their order\n"
                    "-u   print each run of equal lines once",
         .Examples = "sort names.txt\n"
                     "sort -rn scores.txt\n"
                     "cat words.txt | sort -u",
         .SeeAlso = "uniq, grep"},
        {.Name = "uniq",
         .Synopsis = "uniq [-cd] [file]",
         .Desc = "Report or omit repeated lines.\n"
                 "Prints a file, or its pipe input, with every run of adjacent equal lines\n"
                 "shown once. Sort first to gather repeats that are not adjacent.",
         .Options = "-c   put the length of each run before its line\n"
                    "-d   print only the lines that are repeated",
         .Examples = "sort words.txt | uniq\n"
                     "sort words.txt | uniq -c",
         .SeeAlso = "sort, wc"},
        {.Name = "cut",
         .Synopsis = "cut -d <delim> -f <fields> [file]",
         .Desc = "Remove sections from each line of files.\n"
                 "Prints the chosen fields of every line of a file, or of its pipe input,\n"
                 "joined by the delimiter. Fields count from 1; a field a line does not\n"
                 "have is left out.",
         .Options = "-d delim    the delimiter, any text (a tab unless given); an empty\n"
                    "            delimiter makes every character a field\n"
                    "-f fields   field numbers separated by commas, printed in the order\n"
                    "            given; ranges such as 1-3 are not read",
         .Examples = "cut -d : -f 1 users.txt\n"
                     "echo a,b,c | cut -d , -f 3,1",
         .SeeAlso = "tr, grep, sort"},
        {.Name = "tr",
         .Synopsis = "tr <set1> <set2>",
         .Desc = "Translate or delete characters.\n"
                 "Copies its pipe input, replacing every character of set1 with the\n"
                 "character at the same place in set2. Characters of set1 past the end of\n"
                 "set2 stay as they are. tr reads only a pipe, never a file.",
         .Options = "set1   the characters to replace, UTF-8 characters included; there are\n"
                    "       no ranges: a-z is the three characters a, - and z\n"
                    "set2   their replacements, position by position",
         .Examples = "echo hello | tr lo 01\n"
                     "echo a-b-c | tr - _",
         .SeeAlso = "cut, rev"},
        {.Name = "tee",
         .Synopsis = "tee <file>",
         .Desc = "Read from stdin, write to both stdout and a file.\n"
                 "Prints its pipe input and writes the same text to the file, replacing\n"
                 "what the file held (without pipe input the file is emptied). A write\n"
                 "that fails prints the error and sets status 1.",
         .Options = "",
         .Examples = "ls | tee listing.txt\n"
                     "dmesg | tee boot.log | grep usb",
         .SeeAlso = "cat, echo"},
        {.Name = "xargs",
         .Synopsis = "xargs <cmd> [args...]",
         .Desc = "Build and execute commands from stdin.\n"
                 "Splits its pipe input into words and runs cmd once with its own\n"
                 "arguments followed by those words. The command reads its file arguments,\n"
                 "not the pipe.",
         .Options = "",
         .Examples = "echo a.txt b.txt | xargs cat\n"
                     "find /home/user notes | xargs cat",
         .SeeAlso = "find, echo"},
        {.Name = "rev",
         .Synopsis = "rev [file]",
         .Desc = "Reverse lines character-wise.\n"
                 "Prints every line of a file, or of its pipe input, with its characters\n"
                 "in reverse order; UTF-8 characters stay whole.",
         .Options = "",
         .Examples = "echo hello | rev\n"
                     "rev notes.txt",
         .SeeAlso = "tr, sort"},
        {.Name = "tree",
         .Synopsis = "tree [path]",
         .Desc = "Display directory tree structure.\n"
                 "Draws the directories and files below a path, the working directory by\n"
                 "default, as a tree sorted by name, and ends with the number of\n"
                 "directories and files.",
         .Options = "",
         .Examples = "tree\n"
                     "tree /home/user",
         .SeeAlso = "ls, find, du"},
        {.Name = "find",
         .Synopsis = "find <path> <pattern>",
         .Desc = "Search for files in a directory hierarchy.\n"
                 "Prints, in byte order, every path at or below path whose last element\n"
                 "contains pattern as plain text. Letter case counts; there are no\n"
                 "wildcards.",
         .Options = "",
         .Examples = "find /home/user .txt\n"
                     "find / notes",
         .SeeAlso = "ls, tree, grep, xargs"},
        {.Name = "chmod",
         .Synopsis = "chmod <perm> <path>",
         .Desc = "Change file mode (permissions).\n"
                 "Sets the permissions of a file or directory. perm is written the way ls\n"
                 "-l style listings show it: nine characters, r w x or -, for the owner,\n"
                 "the group and others, such as rwxr-xr-x. Octal modes are not read.",
         .Options = "",
         .Examples = "chmod rwxr-xr-x script.sh\n"
                     "chmod rw------- secret.txt",
         .SeeAlso = "chown, ls"},
        {.Name = "chown",
         .Synopsis = "chown <owner> <path>",
         .Desc = "Change file owner.\n"
                 "This shell has no chown command of its own: the file tree records the\n"
                 "owner of every file itself (root in the in-memory tree), and stat shows\n"
                 "it.",
         .Options = "",
         .Examples = "stat notes.txt",
         .SeeAlso = "chmod, ls, id"},
        {.Name = "du",
         .Synopsis = "du [-hs] [path]",
         .Desc = "Estimate file space usage.\n"
                 "Adds up the sizes of everything at and below a path, the working\n"
                 "directory by default, and prints the bytes and the number of files and\n"
                 "directories counted. -h prints a human size (4.0K, 12M) with the path;\n"
                 "-s is accepted, as the output is always one summary.",
         .Options = "",
         .Examples = "du\n"
                     "du -h /home/user",
         .SeeAlso = "df, ls, tree"},
        {.Name = "df",
         .Synopsis = "df [-h] [-k] [path...]",
         .Desc = "Report filesystem disk space usage.\n"
                 "Shows the size, used and available space and the use percentage of the\n"
                 "machine's real mounted file systems, or of the file systems holding the\n"
                 "paths named. Sizes are in kilobytes (-k, the default) or human-readable\n"
                 "with -h. These are the host's disks, not the system's virtual file tree.",
         .Options = "",
         .Examples = "",
         .SeeAlso = "du, mount, lsblk"},
        {.Name = "lsblk",
         .Synopsis = "lsblk [-b] [device|image...]",
         .Desc = "List block devices.\n"
                 "Shows the machine's disks, or the devices and disk image files named, as\n"
                 "a tree with their partitions: size, type, file-system type, label, and\n"
                 "the mount point or the free space of a partition that is not mounted. -b\n"
                 "prints sizes in bytes; a damaged partition table is flagged under its\n"
                 "disk.",
         .Options = "",
         .Examples = "lsblk\n"
                     "lsblk -b /dev/sda\n"
                     "lsblk zelko_disk.img",
         .SeeAlso = "blkid, df, mount, fsck"},
        {.Name = "blkid",
         .Synopsis = "blkid [device|image...]",
         .Desc = "Print filesystem identity per partition.\n"
                 "Prints one line for every partition with a file system or a partition\n"
                 "name: its path, then LABEL, UUID, TYPE, PARTLABEL, PARTUUID and PARTTYPE\n"
                 "where known. The status is 1 when no file system was identified.",
         .Options = "",
         .Examples = "blkid\n"
                     "blkid /dev/sda",
         .SeeAlso = "lsblk, mount, fsck"},
        {.Name = "mount",
         .Synopsis = "mount [-t type] [-o opts] [-r] [<device> <directory>]",
         .Desc = "Attach a filesystem, or show what is mounted.\n"
                 "Without arguments, prints the mount table of real file systems; pseudo\n"
                 "file systems are counted, not shown. With a device and a directory,\n"
                 "mounts the device there, creating the directory when it does not exist.\n"
                 "-t names the file-system type (auto, the default, reads the device's\n"
                 "superblock), -o sets the option list and -r adds ro to it.",
         .Options = "",
         .Examples = "mount\n"
                     "mount /dev/sda2 /mnt/data\n"
                     "mount -r /dev/sdb1 /mnt/usb",
         .SeeAlso = "umount, lsblk, df, blkid"},
        {.Name = "umount",
         .Synopsis = "umount [-l] <directory|device>...",
         .Desc = "Detach a filesystem.\n"
                 "Unmounts every mount point named; a device path under /dev/ stands for\n"
                 "the first mount point the mount table lists for it. -l (--lazy) detaches\n"
                 "at once and lets the file system go when its last user does. Also\n"
                 "unmount.",
         .Options = "",
         .Examples = "umount /mnt/usb\n"
                     "umount /dev/sdb1\n"
                     "umount -l /zelko-data",
         .SeeAlso = "mount, df, lsblk"},
        {.Name = "setup",
         .Section = 8,
         .Synopsis = "setup [device] [product] [-y] [--data-only] [--data-fat32]",
         .Desc = "Install Zelko onto a disk. THE ENTIRE DRIVE IS ERASED.\n"
                 "Without a device, setup lists the disks and asks which one to use.\n"
                 "Before anything is written you confirm by typing the disk's name. THE\n"
                 "ENTIRE DRIVE IS ERASED: no dual boot, no recovery of old data.\n"
                 "Layout: an EFI system partition formatted FAT32, because UEFI requires\n"
                 "FAT32 there, and a data partition holding the system and your account,\n"
                 "formatted ext2. After writing, setup reads both file systems back and\n"
                 "refuses to report success unless they verify.\n"
                 "--data-only reformats only the data partition, leaving the partition\n"
                 "table, the EFI partition and the running boot loader untouched. It is\n"
                 "the repair for a data partition that will not mount, and the migration\n"
                 "off FAT32 for machines installed before ext2 became the default. It\n"
                 "erases everything on that partition: packages, accounts and machine\n"
                 "state.\n"
                 "--data-fat32 formats the data partition as FAT32, for a kernel that\n"
                 "cannot mount ext2. FAT32 cannot do five things: symbolic links, Unix\n"
                 "sockets, case-sensitive names, \":\" and \"?\" in a name, and volumes past\n"
                 "its cluster limit.\n"
                 "-y skips the confirmation in which you type the disk name; it is needed\n"
                 "where there is no standard input, such as the graphical terminal.\n"
                 "A product id (base, morv, git or lurrel) after the device is recorded on\n"
                 "the installed system. Also install, fulldisk and install-disk.",
         .Options = "",
         .Examples = "setup\n"
                     "setup sda -y\n"
                     "setup sda morv -y\n"
                     "setup --data-only -y",
         .SeeAlso = "lsblk, fsck, blkid, mount, ota"},
        {.Name = "fsck",
         .Synopsis = "fsck <device|partition|image...>",
         .Desc = "Verify a partition table and the filesystems behind it.\n"
                 "Nothing is ever written: a wrong file system is evidence, and a\n"
                 "repairing tool would destroy it, so fsck reports and stops.\n"
                 "On a whole disk it verifies both GPT headers and the checksums of the\n"
                 "partition array, then every file system it can identify. For ext2 the\n"
                 "group descriptors, bitmaps and block accounting are compared against\n"
                 "each other; for FAT32 the geometry, both FAT copies, every FAT reference\n"
                 "and the FSInfo sector. A file system without a checker is reported as\n"
                 "unchecked, never as clean.\n"
                 "The exit status is 1 when a problem was found. Without a target, fsck\n"
                 "lists what this machine has to check; -f and -n are accepted and change\n"
                 "nothing.",
         .Options = "",
         .Examples = "fsck /dev/sda\n"
                     "fsck /dev/sda2\n"
                     "fsck zelko_disk.img",
         .SeeAlso = "lsblk, blkid, mount, setup"},
        {.Name = "ln",
         .Synopsis = "ln [-s] <target> <link>",
         .Desc = "Create a link to a file.\n"
                 "Makes link a second name of the file target (a hard link; a directory\n"
                 "cannot be hard-linked). With -s, link becomes a symbolic link that holds\n"
                 "target as written, which need not exist.",
         .Options = "",
         .Examples = "ln notes.txt notes-link.txt\n"
                     "ln -s /home/user/projects proj",
         .SeeAlso = "cp, mv, ls"},
        {.Name = "printf",
         .Synopsis = "printf <format> [args...]",
         .Desc = "Format and print data.\n"
                 "Prints the format with each %s replaced by the next argument and each %d\n"
                 "by the next argument as an integer (0 when it is not one); %% is a\n"
                 "percent sign, \\n a newline and \\t a tab. No newline is added, and the\n"
                 "output stops at a conversion that has no argument left.",
         .Options = "",
         .Examples = "printf \"%s is %d\\n\" answer 42\n"
                     "printf \"a\\tb\\n\"",
         .SeeAlso = "echo, seq"},
        {.Name = "seq",
         .Synopsis = "seq [first [incr]] last",
         .Desc = "Print a sequence of numbers.\n"
                 "Prints the integers from first (1 by default) to last, one per line, in\n"
                 "steps of incr. With two numbers the step is 1, or -1 when last is below\n"
                 "first. An increment of 0 is refused.",
         .Options = "",
         .Examples = "seq 5\n"
                     "seq 10 -2 0\n"
                     "seq 3 1",
         .SeeAlso = "expr, printf"},
        {.Name = "expr",
         .Synopsis = "expr <n> <op> <n>",
         .Desc = "Evaluate arithmetic expressions.\n"
                 "Applies one operator, + - * / or %, to two integers and prints the\n"
                 "result. Division rounds toward zero; the 64-bit arithmetic wraps around.\n"
                 "A non-integer, an unknown operator or a division by zero gives status 2.",
         .Options = "",
         .Examples = "expr 6 * 7\n"
                     "expr 17 % 5\n"
                     "n=$(expr $n + 1)",
         .SeeAlso = "test, seq"},
        {.Name = "date",
         .Synopsis = "date [+format | -u | -s <when> | --sync]",
         .Desc = "Display the current date and time.\n"
                 "Prints the local date and time, or UTC with -u. +format prints the time\n"
                 "through %Y %m %d %H %M %S, %T (hh:mm:ss) and %F (yyyy-mm-dd). -s sets\n"
                 "the clock from \"2026-08-09 11:59:00\", a date alone or HH:MM[:SS] for\n"
                 "today; --sync (-n) sets it from network time. Both update the hardware\n"
                 "clock too.",
         .Options = "",
         .Examples = "",
         .SeeAlso = "cal, uptime, sleep"},
        {.Name = "cal",
         .Synopsis = "cal [month year]",
         .Desc = "Display a calendar.\n"
                 "Prints one month as a grid of weeks starting on Sunday, the current\n"
                 "month by default. Month and year are given together; a value out of\n"
                 "range keeps the current one.",
         .Options = "",
         .Examples = "cal\n"
                     "cal 2 2028",
         .SeeAlso = "date"},
        {.Name = "sleep",
         .Synopsis = "sleep <seconds>",
         .Desc = "Delay for a specified amount of time.\n"
                 "Waits the number of seconds given, fractions allowed, at most 30\n"
                 "seconds. A negative or unreadable value is refused with status 1.",
         .Options = "",
         .Examples = "sleep 2\n"
                     "sleep 0.5 && echo done",
         .SeeAlso = "time, wait"},
        {.Name = "uptime",
         .Synopsis = "uptime",
         .Desc = "Tell how long the system has been running.\n"
                 "Prints the time since the machine booted, read from the host's\n"
                 "/proc/uptime; without it, how long this process's kernel clock has run.",
         .Options = "",
         .Examples = "",
         .SeeAlso = "date, ps, top"},
        {.Name = "uname",
         .Synopsis = "uname [-snrvma] [--linux]",
         .Desc = "Print system information. By default shows Zelko only (KivLinux).\n"
                 "With options, prints the fields chosen on one line, separated by blanks,\n"
                 "in the order s n r v m.",
         .Options = "-s        the system name, Zelko\n"
                    "-n        the node name, zelko\n"
                    "-r        the kernel release\n"
                    "-v        the kernel version and build\n"
                    "-m        the machine, amd64\n"
                    "-a        all of the above\n"
                    "--linux   the underlying Linux kernel version, as kernel prints it",
         .Examples = "",
         .SeeAlso = "kernel, hostname"},
        {.Name = "kernel",
         .Synopsis = "kernel",
         .Desc = "Print the underlying Linux kernel version (/proc/version).\n"
                 "Prints the version line of the Linux kernel beneath Zelko as\n"
                 "/proc/version holds it; uname shows Zelko's own. The status is 1 where\n"
                 "/proc/version cannot be read.",
         .Options = "",
         .Examples = "",
         .SeeAlso = "uname, dmesg"},
        {.Name = "hostname",
         .Synopsis = "hostname [name]",
         .Desc = "Show or set the system hostname.\n"
                 "Without an argument, prints the host name, zelko. With a name, the\n"
                 "network service records it and hostname confirms; the host name of the\n"
                 "Linux kernel is not changed.",
         .Options = "",
         .Examples = "",
         .SeeAlso = "uname, ifconfig"},
        {.Name = "id",
         .Synopsis = "id",
         .Desc = "Print user identity.\n"
                 "Prints the user id and group id of the account this session is logged in\n"
                 "as, each with the account name, and the account's groups.",
         .Options = "",
         .Examples = "",
         .SeeAlso = "whoami, who, su"},
        {.Name = "whoami",
         .Synopsis = "whoami",
         .Desc = "Print the current user name.\n"
                 "Prints the name of the account this session is logged in as, followed by\n"
                 "its user id, group id and groups.",
         .Options = "",
         .Examples = "",
         .SeeAlso = "id, who"},
        {.Name = "which",
         .Synopsis = "which <command>",
         .Desc = "Locate a command.\n"
                 "Tells whether a name is a command built into the shell; otherwise prints\n"
                 "the path of the program found on $PATH. The status is 1 when it is\n"
                 "neither.",
         .Options = "",
         .Examples = "which ls\n"
                     "which python3",
         .SeeAlso = "type, help"},
        {.Name = "type",
         .Synopsis = "type <command>",
         .Desc = "Display information about command type.\n"
                 "Tells what a name runs as: an alias (with its text), a function, a shell\n"
                 "builtin or a program on $PATH. The status is 1 when it is none of these.",
         .Options = "",
         .Examples = "type ls\n"
                     "type ll",
         .SeeAlso = "which, alias"},
    };
}

}  // namespace zelko::man::internal
