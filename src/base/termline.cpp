// Line input at a terminal with our own echo.
//
// The terminal's canonical mode would keep the typed text in the kernel until the line
// ends, so text written meanwhile lands in the middle of the line and nothing can show the
// line again. While a line is read here the terminal is put in non-canonical mode without
// echo or signals; this code echoes, erases and raises SIGINT itself, and keeps the typed
// text where WriteAbovePrompt can see it. The prompt is what was written to a descriptor
// since its last newline, which NoteOutput keeps for every FdWriter.
//
// One lock guards that state and every echo or reprint, so a log line and the echo of a key
// never interleave. It is taken inside FdWriter's lock (NoteOutput), never the other way:
// the writes made here go straight to the descriptor.

#include "base/termline.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <utility>

#include "base/linereader.h"
#include "base/thread_annotations.h"

namespace zelko::base::termline {

namespace {

// A longer unfinished line is no prompt (a progress display, a binary): it is not shown again.
constexpr size_t kMaxPrompt = 1024;
constexpr char kEsc = '\x1b';
constexpr char kDel = '\x7f';

struct state {
    Mutex mu;
    // By descriptor: the text since its last newline.
    std::map<int, std::string> partial GUARDED_BY(mu);
    bool editing GUARDED_BY(mu) = false;  // a line is being read
    bool echo GUARDED_BY(mu) = false;     // and its text is shown
    std::string typed GUARDED_BY(mu);
};

state& shared() {
    static state* s = new state;  // never destroyed: writes may come from any thread at exit
    return *s;
}

Result<void> writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Error::FromErrno("termline: write", errno);
        if (n == 0) return Error::New("termline: write: no progress", ErrorCode::Io);
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

void noteLocked(state& s, int fd, std::string_view bytes) REQUIRES(s.mu) {
    const size_t end = bytes.find_last_of("\r\n");
    std::string& p = s.partial[fd];
    if (end != std::string_view::npos) {
        p.assign(bytes.substr(end + 1));
    } else {
        p.append(bytes);
    }
    if (p.size() > kMaxPrompt) p.clear();
}

bool isContinuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Typed text as the echo shows it: an Escape as "^[", so the terminal takes it for no
// sequence of its own.
std::string shownAs(std::string_view typed) {
    std::string out;
    for (char c : typed) out += c == kEsc ? std::string_view("^[") : std::string_view(&c, 1);
    return out;
}

// Removes the last code point of `typed`; gives what takes its echo off the screen, nothing
// when there is none.
std::string_view eraseOne(std::string& typed) {
    if (typed.empty()) return {};
    const bool twoColumns = typed.back() == kEsc;
    while (typed.size() > 1 && isContinuation(typed.back())) typed.pop_back();
    typed.pop_back();
    return twoColumns ? "\b \b\b \b" : "\b \b";
}

// After an Escape: an escape sequence (arrow and function keys) is read to its end, so that
// it does not end up as text. Otherwise the Escape key was pressed by itself; the byte that
// followed it within a short pause, if any, is handed back to be taken as typed.
struct afterEscape {
    bool sequence = false;
    std::string next;
};
afterEscape readEscape(int fd) {
    auto next = [fd](char& c) {
        struct pollfd p {
            fd, POLLIN, 0
        };
        return ::poll(&p, 1, 50) == 1 && ::read(fd, &c, 1) == 1;
    };
    char c = 0;
    if (!next(c)) return {};
    if (c != '[' && c != 'O') return {false, std::string(1, c)};
    for (int i = 0; i < 16 && next(c); ++i)
        if (c >= 0x40 && c <= 0x7E) break;
    return {true, ""};
}

class lineEditor {
  public:
    lineEditor(int fd, const struct termios& saved)
        : fd_(fd), saved_(saved), echo_((saved.c_lflag & ECHO) != 0) {
        MutexLock lock(s_.mu);
        s_.editing = true;
        s_.echo = echo_;
        s_.typed.clear();
    }
    ~lineEditor() {
        MutexLock lock(s_.mu);
        s_.editing = false;
        s_.typed.clear();
    }

    // `preEchoed`: bytes the terminal took in canonical mode before this read began (typed
    // ahead): it has already shown and edited them.
    Typed run(size_t preEchoed) {
        const cc_t intr = saved_.c_cc[VINTR], eof = saved_.c_cc[VEOF];
        const cc_t erase = saved_.c_cc[VERASE], kill = saved_.c_cc[VKILL];
        const cc_t werase = saved_.c_cc[VWERASE];
        // Only erase keys so far, at least one: Enter then gives the Backspace key's line.
        bool onlyErased = false, otherKeys = false;
        // The line passed the reader's limit: the rest of it is read to its end unseen.
        bool overlong = false;
        std::string held;  // read after an Escape, still to be taken
        for (;;) {
            char c = 0;
            if (!held.empty()) {
                c = held.front();
                held.erase(0, 1);
            } else {
                const ssize_t n = ::read(fd_, &c, 1);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return finish({"", true});
            }
            if (c == kEsc && preEchoed == 0) {
                afterEscape after = readEscape(fd_);
                if (after.sequence) continue;
                held = std::move(after.next);
            }
            const auto k = static_cast<cc_t>(c);
            if (overlong && c != '\n' && c != '\r' && k != intr) continue;
            MutexLock lock(s_.mu);
            std::string& typed = s_.typed;
            if (preEchoed > 0) {
                --preEchoed;
                if (c == '\n') return finishLocked({typed + "\n"});
                typed.push_back(c);
                continue;
            }
            if (c == '\n' || c == '\r') {
                if (echo_) show("\n");
                if (onlyErased && typed.empty()) return finishLocked({std::string{kDel, '\n'}});
                return finishLocked({typed + "\n"});
            }
            const bool eraseKey = k == erase || c == '\b';
            otherKeys = otherKeys || !eraseKey;
            onlyErased = eraseKey && !otherKeys;
            if (k == eof) {
                if (typed.empty()) return finishLocked({"", false});
            } else if (k == intr) {
                // As the terminal would: the line is dropped and the program interrupted.
                typed.clear();
                overlong = false;
                if (echo_) show("^C");
                lock.Unlock();
                ::kill(::getpid(), SIGINT);
            } else if (eraseKey) {
                rubOut(typed);
            } else if (k == kill) {
                while (rubOut(typed)) {
                }
            } else if (k == werase) {
                while (!typed.empty() && typed.back() == ' ' && rubOut(typed)) {
                }
                while (!typed.empty() && typed.back() != ' ' && rubOut(typed)) {
                }
            } else if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == kEsc) {
                typed.push_back(c);
                if (echo_) show(shownAs(std::string_view(&c, 1)));
                // An over-long line is kept no further and shown no more; at its Enter it goes
                // as far as it was kept, and the reader drops it.
                overlong = typed.size() > LineReader::kMaxLine;
            }
        }
    }

  private:
    void show(std::string_view bytes) {
        (void)writeAll(fd_, bytes);
    }  // a gone terminal ends at read
    // Erases the last code point typed, from the screen too; false when there is none.
    bool rubOut(std::string& typed) {
        const std::string_view undo = eraseOne(typed);
        if (echo_) show(undo);
        return !undo.empty();
    }
    Typed finish(Typed read) {
        MutexLock lock(s_.mu);
        return finishLocked(std::move(read));
    }
    // The terminal's line is done: no prompt waits on it any more.
    Typed finishLocked(Typed read) REQUIRES(s_.mu) {
        s_.partial.clear();
        return read;
    }

    state& s_ = shared();
    const int fd_;
    const struct termios& saved_;
    const bool echo_;
};

}  // namespace

std::optional<Typed> ReadLine(int fd) {
    struct termios saved {};
    if (fd < 0 || !::isatty(fd) || ::tcgetattr(fd, &saved) != 0 || (saved.c_lflag & ICANON) == 0)
        return std::nullopt;
    struct termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &raw) != 0) return std::nullopt;
    struct restore {
        int fd;
        const struct termios& saved;
        ~restore() { ::tcsetattr(fd, TCSANOW, &saved); }
    } restoring{fd, saved};
    int pending = 0;
    if (::ioctl(fd, FIONREAD, &pending) != 0 || pending < 0) pending = 0;
    return lineEditor(fd, saved).run(static_cast<size_t>(pending));
}

void NoteOutput(int fd, std::string_view bytes) {
    if (bytes.empty()) return;
    state& s = shared();
    MutexLock lock(s.mu);
    noteLocked(s, fd, bytes);
}

Result<void> WriteAbovePrompt(int fd, std::string_view lines) {
    state& s = shared();
    MutexLock lock(s.mu);
    const std::string prompt = s.partial[fd];
    const std::string typed = s.editing && s.echo ? shownAs(s.typed) : std::string();
    if (prompt.empty() && typed.empty() && !(s.editing && !s.typed.empty())) {
        noteLocked(s, fd, lines);
        return writeAll(fd, lines);
    }
    std::string out = "\n";
    out.append(lines);
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += prompt;
    out += typed;
    return writeAll(fd, out);
}

Writer& StdoutAbovePrompt() {
    class aboveStdout final : public Writer {
      public:
        Result<void> Write(std::string_view bytes) override { return WriteAbovePrompt(1, bytes); }
    };
    static aboveStdout* w = new aboveStdout;  // never destroyed, as Stdout
    return *w;
}

}  // namespace zelko::base::termline
