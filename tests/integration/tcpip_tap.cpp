// The user-space stack on a real tap device, against the kernel on the other side: the
// kernel's ping and arping get answers, the stack pings the kernel, resolves names through
// dnsmasq, and carries a TCP stream to and from the kernel's sockets. Run inside a network
// namespace whose tap `name` has the host address `host`/24 and dnsmasq listening there.
//
//   tcpip_tap <tap name> <host address>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/thread_annotations.h"
#include "checks.h"
#include "net/tcpip/link.h"
#include "net/tcpip/stack.h"
#include "net/tcpip/tcpip_testing.h"

namespace tcpip = zelko::tcpip;
using namespace zelko::checks;

namespace {

// Returns the first line without its newline, or an empty string if the file cannot be opened.
std::string readFile(const std::string& path) {
    std::ifstream f(path);
    std::string s;
    std::getline(f, s);
    return s;
}

// Collects the stack's log lines. The stack runs on its own thread while main asks about them, so
// each method takes the lock. Lookups see only what has arrived so far and do not wait.
class Log {
  public:
    void Add(const std::string& line) {
        zelko::base::MutexLock lock(mu_);
        lines_.push_back(line);
    }
    bool Has(const std::string& line) {
        zelko::base::MutexLock lock(mu_);
        for (const auto& l : lines_)
            if (l == line) return true;
        return false;
    }
    size_t Count(const std::string& prefix) {
        zelko::base::MutexLock lock(mu_);
        size_t n = 0;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test; its true or false adds 1 or 0.
        for (const auto& l : lines_) n += l.rfind(prefix, 0) == 0;
        return n;
    }

  private:
    zelko::base::Mutex mu_;
    std::vector<std::string> lines_ GUARDED_BY(mu_);
};

// A kernel TCP connection to the stack; -1 when connect does not finish within `ms`.
int kernelConnect(const std::string& ip, uint16_t port, int ms) {
    // Non-blocking, so that connect returns at once with EINPROGRESS and poll below sets the time
    // limit.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    // A poll result other than 1 is a timeout or an error. A writable socket only means that the
    // attempt has ended; SO_ERROR tells whether it succeeded.
    if (::poll(&p, 1, ms) != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 ||
        err != 0) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, 0);
    // The socket is blocking again by now, so this limit keeps a read from hanging when the stack
    // stays silent for five seconds.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// Reads until the other side closes. An error or timeout appends a marker, so the result differs
// from the expected text even if the bytes before it were complete. The caller still owns `fd`.
std::string kernelReadAll(int fd) {
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) got.append(buf, size_t(n));
    return n == 0 ? got : got + "<read error>";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tcpip_tap <tap name> <host address>\n");
        return 2;
    }
    const std::string name = argv[1], host = argv[2];
    // The argument must be a valid address, because the result is used without a check.
    const tcpip::IP hostIP = *tcpip::ParseIP(host);
    // The stack takes number 2 in the host's /24, so the host itself must have another one; 77
    // must stay unused for the arping test below.
    const tcpip::IP stackIP{{hostIP.b[0], hostIP.b[1], hostIP.b[2], 2}};
    // The first byte, 0x52, has the locally administered bit set and the multicast bit clear, so
    // this is a valid private unicast address.
    const tcpip::MAC stackMAC{{0x52, 0x54, 0x00, 0x4b, 0x69, 0x76}};
    const std::string stackAddr = stackIP.String();

    auto tap = tcpip::OpenTap(name);
    expect(tap.ok(), "the tap opens");
    if (!tap.ok()) {
        std::printf("%s\n", tap.error().Message().c_str());
        return 1;
    }
    tcpip::StoppableTap link(std::move(tap).value());
    auto stack = tcpip::Stack::New(link, stackMAC, stackIP, tcpip::IP{{255, 255, 255, 0}});
    stack->SetGateway(hostIP);
    Log log;
    // Set before the thread starts, so the first frames are logged too.
    stack->SetLog([&](const std::string& l) { log.Add(l); });
    // Incoming frames are handled here while main blocks in ping, arping or the stack's own calls.
    // From this point main must reach the join below, since destroying a joinable thread ends the
    // program.
    std::thread input([&] { (void)stack->Run(); });

    // 1. The kernel's ping.
    Command ping = run("ping -n -c 3 -i 0.2 -W 2 " + stackAddr);
    expect(ping.status == 0 && contains(ping.out, "3 received"), "the kernel's ping is answered");
    if (ping.status != 0) std::printf("%s", ping.out.c_str());
    // ping sends 56 data bytes by default, and the 8-byte ICMP header makes 64. The count must be
    // exactly three, so a request logged twice fails as well.
    expect(log.Count("icmp: echo request from " + host + " (64 bytes) -> reply") == 3,
           "each echo request is logged once");
    // A large echo request comes back whole.
    ping = run("ping -n -c 1 -s 1400 -W 2 " + stackAddr);
    // 1400 data bytes and the 8-byte ICMP header make 1408. With a 20-byte IP header that is 1428,
    // which fits a usual 1500-byte MTU without fragments.
    expect(ping.status == 0 && contains(ping.out, "1408 bytes from " + stackAddr),
           "a 1400-byte echo comes back whole");

    // 2. The kernel's arping, and what the stack learned from it.
    Command arping = run("arping -c 3 -w 5 -I " + name + " " + stackAddr);
    // arping prints the MAC in upper case, while the stack's log line below has it in lower case.
    expect(arping.status == 0 && contains(arping.out, "Received 3 response(s)") &&
               contains(arping.out, "[52:54:00:4B:69:76]"),
           "arping gets three replies with the stack's MAC");
    if (arping.status != 0) std::printf("%s", arping.out.c_str());
    expect(log.Has("arp: who-has " + stackAddr + " -> is-at 52:54:00:4b:69:76 (for " + host + ")"),
           "the ARP reply is logged");
    auto learned = stack->LookupARP(hostIP);
    // The tap's address in sysfs is the MAC of the kernel's side, not the one given to the stack.
    expect(learned && learned->String() == readFile("/sys/class/net/" + name + "/address"),
           "the cache holds the host's MAC");
    // An address that is not the stack's draws no reply.
    arping = run("arping -c 1 -w 1 -I " + name + " " +
                 tcpip::IP{{hostIP.b[0], hostIP.b[1], hostIP.b[2], 77}}.String());
    expect(arping.status != 0 && contains(arping.out, "Received 0 response(s)"),
           "arping for another address goes unanswered");

    // 3. The stack pings the kernel.
    std::string report = stack->Ping(3, hostIP);
    // The ending "3/3 replies" is 11 characters long, so the size test keeps the subtraction from
    // wrapping below zero. The label shows the last line of the report, or the whole report if it
    // has no newline.
    expect(contains(report, "PING " + host + " (via " + stackAddr + ")\n") && report.size() > 10 &&
               report.substr(report.size() - 11) == "3/3 replies",
           "the stack's ping of the host: " + report.substr(report.rfind('\n') + 1));

    // 4. Names through dnsmasq.
    auto a = stack->Resolve("stack.test", hostIP);
    expect(a.ok() && a->String() == "192.0.2.7", "stack.test resolves to 192.0.2.7");
    // The trailing dot marks a fully qualified name, which must resolve like one without it.
    a = stack->Resolve("peer.test.", hostIP);
    expect(a.ok() && a->String() == host, "peer.test. resolves to the host");
    a = stack->Resolve("alias.test", hostIP);
    expect(a.ok() && a->String() == "192.0.2.7", "a CNAME is followed to its A record");
    a = stack->Resolve("nx.test", hostIP);
    expect(!a.ok() && a.error().Message() == "dns: no A record for nx.test",
           "an unknown name: " + (a.ok() ? a->String() : a.error().Message()));
    expect(log.Has("dns: querying " + host + " for stack.test"), "the query is logged");
    // Stricter than the lookups above: an answer that came only after a logged miss fails here.
    expect(log.Count("dns: no reply") == 0, "dnsmasq answered every query at once");

    // 5. No listener: the kernel's connect gets no answer at all, not a reset.
    int fd = kernelConnect(stackAddr, 80, 1000);
    expect(fd < 0, "a connect to a port without a listener is not answered");
    if (fd >= 0) ::close(fd);

    // 6. A listener: an echo of a stream from the kernel, with the kernel's half-close.
    auto lis = stack->Listen(7);
    expect(lis.ok(), "the stack listens on port 7");
    if (lis.ok()) {
        std::string echoed;
        // Accept and Read block, so the echo side needs its own thread while main plays the
        // kernel's client.
        std::thread server([&] {
            auto c = lis.value()->Accept(std::chrono::seconds(5));
            if (!c.ok()) return;
            char buf[2048];
            for (;;) {
                auto n = c.value()->Read(buf, sizeof buf);
                // A read of 0 bytes is the kernel's half-close. Leaving the loop leads to Close,
                // which in turn ends kernelReadAll on the other side.
                if (!n.ok() || n.value() == 0) break;
                echoed.append(buf, n.value());
                (void)c.value()->Write(std::string_view(buf, n.value()));
            }
            c.value()->Close();
        });
        fd = kernelConnect(stackAddr, 7, 3000);
        expect(fd >= 0, "the kernel connects to the listener");
        std::string sent;
        // The 200 lines come to 4490 bytes, more than two of the server's 2048-byte buffers, so
        // the echo takes at least three reads and the order of the pieces matters.
        for (int i = 0; i < 200; ++i) sent += "line " + std::to_string(i) + " of the stream\n";
        std::string back;
        if (fd >= 0) {
            expect(::write(fd, sent.data(), sent.size()) == ssize_t(sent.size()),
                   "the kernel sends");
            ::shutdown(fd, SHUT_WR);
            // Only the sending direction is shut, so the echo can still arrive.
            back = kernelReadAll(fd);
            ::close(fd);
        }
        // `echoed` belongs to the server thread until this join. If the connect failed, Accept's
        // five-second limit lets the thread end.
        server.join();
        expect(echoed == sent, "the stack received the stream in order");
        expect(back == sent, "the kernel read the echo and the stack's close");
    }

    // Stop comes before the join because Run keeps the thread busy until the link is stopped; the
    // other way round the join would not return.
    link.Stop();
    input.join();
    return finish();
}
