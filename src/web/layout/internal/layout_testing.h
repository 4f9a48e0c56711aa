/*
 * Tests compare laid-out documents as text and fetch pages from a real local server. Dump writes
 * the height and the forms, then hands the tree to dumpBox, which recurses and appends to one
 * string. Values that equal a default are left out, so expected texts stay short. Nginx does its
 * work in the constructor: it finds the program, writes a configuration into its temporary folder,
 * spawns the server and polls the port until it answers. A test asks Running before it relies on
 * Port or URL. The destructor body stops the server before the folder member is destroyed.
 */
#pragma once

// Tests only: a readable dump of a box tree, loaders that answer at once, and an nginx serving
// a folder on a loopback port.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "web/fetch/internal/peer_testing.h"
#include "web/layout/layout.h"

namespace zelko::layout::testing {

// Alpha comes last and is always written: the opaque grey 128, 128, 128, 255 gives #808080ff. The
// text needs 10 bytes with its terminator, so the buffer has room.
inline std::string hexColor(const css::Color& c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x%02x", c.R, c.G, c.B, c.A);
    return buf;
}

// Only quotes and backslashes are escaped, which keeps the end of the text unambiguous; a line
// break inside it passes through and splits the dump line.
inline std::string quoted(const std::string& s) {
    std::string q = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') q += '\\';
        q += c;
    }
    return q + "\"";
}

// One line a box: its kind, rectangle and whatever it paints beyond the defaults; one line a
// span beneath it, indented one more level.
inline void dumpBox(const Box& b, int depth, std::string& out) {
    // Two spaces a level: a box at depth 2 is indented by 4 and its spans by 6.
    const std::string pad(static_cast<size_t>(depth) * 2, ' ');
    out += pad + (b.Kind == BoxKind::Image ? "image" : "box");
    out += " " + std::to_string(b.X) + "," + std::to_string(b.Y) + " " + std::to_string(b.W) + "x" +
           std::to_string(b.H);
    if (b.Background.A != 0) out += " bg=" + hexColor(b.Background);
    // One side with a width prints all four, in the order top, right, bottom, left; the colour
    // shows only together with them.
    if (b.BorderT || b.BorderR || b.BorderB || b.BorderL) {
        out += " border=" + std::to_string(b.BorderT) + "," + std::to_string(b.BorderR) + "," +
               std::to_string(b.BorderB) + "," + std::to_string(b.BorderL) + " " +
               hexColor(b.BorderColor);
    }
    if (b.Radius != 0) out += " radius=" + std::to_string(b.Radius);
    if (b.ZIndex != 0) out += " z=" + std::to_string(b.ZIndex);
    if (b.ClipX || b.ClipY)
        out += std::string(" clip=") + (b.ClipX ? "x" : "") + (b.ClipY ? "y" : "");
    if (b.Hidden) out += " hidden";
    if (b.Img) out += " img=" + std::to_string(b.Img->W()) + "x" + std::to_string(b.Img->H());
    out += "\n";
    for (const auto& line : b.Lines) {
        for (const auto& sp : line.Spans) {
            out += pad + "  span " + std::to_string(sp.X) + "," + std::to_string(sp.Y) + " " +
                   std::to_string(sp.W) + "x" + std::to_string(sp.H);
            // A picture span prints its size in place of its text.
            if (sp.Img) {
                out += " img=" + std::to_string(sp.Img->W()) + "x" + std::to_string(sp.Img->H());
            } else {
                out += " " + quoted(sp.Text);
            }
            if (sp.Bold) out += " bold";
            if (sp.FontPx != 16) out += " px=" + std::to_string(sp.FontPx);
            if (!sp.Href.empty()) out += " href=" + quoted(sp.Href);
            if (sp.Field) {
                // The form's index comes before the field's: a submit field with FormIndex 0 and
                // FieldIndex 2 gives field=0/2/submit.
                out += " field=" + std::to_string(sp.Field->FormIndex) + "/" +
                       std::to_string(sp.Field->FieldIndex) + (sp.Field->IsSubmit ? "/submit" : "");
            }
            out += "\n";
        }
    }
    // Children follow in the order of the vector, which block layout has sorted by ZIndex, so the
    // dump also pins the painting order.
    for (const auto& c : b.Children) dumpBox(*c, depth + 1, out);
}

inline std::string Dump(const Document& doc) {
    std::string out = "height " + std::to_string(doc.Height) + "\n";
    for (size_t i = 0; i < doc.Forms.size(); i++) {
        const auto& f = doc.Forms[i];
        out += "form " + std::to_string(i) + " " + f.Method + " " + quoted(f.Action) + "\n";
        for (const auto& fl : f.Fields) {
            out += "  field " + quoted(fl.Name) + " " + fl.Type + " " + quoted(fl.Value) + " " +
                   quoted(fl.Placeholder) + "\n";
        }
    }
    // Without a root the dump ends after the height and the forms.
    if (doc.Root) dumpBox(*doc.Root, 0, out);
    return out;
}

// nginx serving `root` on a free loopback port, its pid file, logs and temporary folders in a
// folder of its own; stopped when dropped.
class Nginx {
  public:
    explicit Nginx(const std::string& root) {
        // An empty path means that no nginx was found; the object then stays idle and Installed
        // answers false.
        bin_ = fetch::testing::findProgram({"/usr/sbin/nginx", "nginx"});
        if (bin_.empty() || dir_.Path().empty()) return;
        // Each attempt takes a new port, since another process may grab the chosen one before
        // nginx binds it.
        for (int attempt = 0; attempt < 5 && !running_; attempt++) start(root);
    }
    ~Nginx() { stop(); }
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;

    bool Installed() const { return !bin_.empty(); }
    bool Running() const { return running_; }
    int Port() const { return port_; }
    // The slash is added here, so the path is passed without a leading one.
    std::string URL(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
    }

    // What nginx logged of the requests so far.
    std::string AccessLog() const {
        // A log that can't be opened reads as an empty string.
        std::ifstream in(dir_.Path() + "/access.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

  private:
    static int freePort() {
        // Bind port 0 to learn a free port; nginx binds it just after.
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return 0;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        int port = 0;
        // getsockname reads back the port that the kernel chose in bind. If either call fails, the
        // port stays 0, which start takes as failure.
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
            port = ntohs(a.sin_port);
        }
        close(fd);
        return port;
    }

    static bool accepting(int port) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        // A completed connect is enough; no request is sent.
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        return ok;
    }

    void start(const std::string& root) {
        port_ = freePort();
        if (port_ == 0) return;
        const std::string d = dir_.Path();
        {
            // The block around the stream closes and flushes the file before nginx is spawned to
            // read it.
            std::ofstream conf(d + "/nginx.conf");
            // Without a master process, and with the daemon mode turned off on the command line,
            // pid_ is the server itself, so kill and waitpid act on it directly.
            conf << "master_process off;\nworker_processes 1;\npid " << d
                 << "/nginx.pid;\nerror_log " << d
                 << "/error.log;\nevents { worker_connections 64; }\nhttp {\n"
                 << "  access_log " << d << "/access.log;\n"
                 << "  client_body_temp_path " << d << "/body;\n  proxy_temp_path " << d
                 << "/proxy;\n  fastcgi_temp_path " << d << "/fastcgi;\n  uwsgi_temp_path " << d
                 << "/uwsgi;\n  scgi_temp_path " << d << "/scgi;\n"
                 << "  server {\n    listen 127.0.0.1:" << port_ << ";\n    root " << root
                 << ";\n  }\n}\n";
        }
        std::vector<std::string> argv = {
            bin_, "-p", d, "-e", d + "/error.log", "-c", d + "/nginx.conf", "-g", "daemon off;"};
        std::vector<char*> args;
        // The pointers lead into the strings of argv, which must stay unchanged until the spawn is
        // done.
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        // posix_spawn returns its error instead of setting errno; pid_ is reset because its value
        // is unspecified after a failure.
        if (rc != 0) {
            pid_ = -1;
            return;
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            if (accepting(port_)) {
                running_ = true;
                return;
            }
            int status = 0;
            // The child has been reaped here, so its pid may be reused; forgetting it keeps stop
            // from signalling a stranger.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;  // exited: most likely the port was taken meanwhile
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Still not accepting after 10 seconds: the process is ended so that the next attempt
        // starts from nothing.
        stop();
    }

    void stop() {
        // The test matters beyond tidiness: kill with pid -1 would signal every process the user
        // may signal.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            int status = 0;
            // waitpid gives 0 while the child runs. After 5 seconds SIGKILL follows, and the
            // blocking wait then reaps the child so that no zombie stays behind.
            while (waitpid(pid_, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > end) {
                    kill(pid_, SIGKILL);
                    waitpid(pid_, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        // Resetting both makes a second call harmless, as when the destructor follows a timed-out
        // start.
        pid_ = -1;
        running_ = false;
    }

    std::string bin_;
    fetch::testing::TempDir dir_;
    pid_t pid_ = -1;
    int port_ = 0;
    bool running_ = false;
};

}  // namespace zelko::layout::testing
