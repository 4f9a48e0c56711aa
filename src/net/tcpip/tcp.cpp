// The TCP engine: connection table, segment input, output and retransmission, and the
// stream operations on top of it.
#include <algorithm>
#include <vector>

#include "base/crypto.h"
#include "base/fmt.h"
#include "net/tcpip/checksum.h"
#include "net/tcpip/internal/bytes.h"
#include "net/tcpip/internal/tcp_conn.h"
#include "net/tcpip/stack.h"

namespace zelko::tcpip {

using namespace internal;

namespace {

constexpr size_t kTCPHeader = 20;
constexpr size_t kMaxSegmentData = 1460;
constexpr size_t kAcceptQueue = 16;
// Counted from the latest send and the same for each try. A segment that is never acknowledged is
// resent at about 0.5, 1.0 and so on up to 3.0 seconds, and the connection ends at about 3.5.
constexpr auto kRetransmitAfter = std::chrono::milliseconds(500);
constexpr int kMaxRetries = 6;

const base::Error& errReset() {
    static const base::Error e = base::Error::New("connection reset", base::ErrorCode::Closed);
    return e;
}

const base::Error& errRetransmitTimeout() {
    static const base::Error e = base::Error::New("retransmit timeout", base::ErrorCode::Timeout);
    return e;
}

// A random initial sequence number, so an off-path sender cannot predict the numbers of a
// connection.
base::Result<uint32_t> genISS() {
    std::string r = TRY(base::crypto::RandomBytes(4));
    return U32(r, 0);
}

// Free room in the receive buffer. It is advertised to the peer, caps the data taken in and bounds
// the resets accepted. The min keeps the subtraction from wrapping if the buffer is ever over its
// limit.
uint32_t window(const TCPConn& c) {
    return uint32_t(kRecvBuffer - std::min(c.rxBuf.size(), kRecvBuffer));
}

}  // namespace

// Looks the connection up by remote address, remote port and local port, or opens one for a bare
// SYN to a port with a listener. Other segments are dropped without an answer. mu_ is held for the
// whole segment, as the functions ending in Locked require.
void Stack::handleTCP(std::string_view seg, IP src) {
    if (seg.size() < kTCPHeader) return;
    // The high four bits count 32-bit words: 0x50 gives 20 bytes, 0x60 gives 24. Both bounds are
    // checked here because tcpInputLocked cuts the data at this offset without looking again, and
    // substr throws past the end.
    size_t offset = size_t(U8(seg, 12) >> 4) * 4;
    if (offset < kTCPHeader || offset > seg.size()) return;
    uint16_t sport = U16(seg, 0);
    uint16_t dport = U16(seg, 2);
    uint32_t seq = U32(seg, 4);
    uint8_t flags = U8(seg, 13);

    base::MutexLock lock(mu_);
    auto it = tcpConns_.find(TCPKey{src, sport, dport});
    if (it != tcpConns_.end()) {
        std::shared_ptr<TCPConn> c = it->second;  // teardown may drop the table's reference
        tcpInputLocked(*c, seg, src);
        return;
    }
    if ((flags & (kSYN | kACK)) != kSYN || tcpLis_.count(dport) == 0) return;
    auto iss = genISS();
    if (!iss.ok()) return;  // no connection without an unpredictable number
    auto c = std::make_shared<TCPConn>();
    c->key = TCPKey{src, sport, dport};
    c->state = TCPState::SynReceived;
    // All three start level; sending the SYN-ACK below moves sndNxt to iss + 1, and its
    // acknowledgement moves sndUna there.
    c->iss = c->sndUna = c->sndNxt = iss.value();
    // The peer's SYN takes one sequence number, so its data starts one later.
    c->rcvNxt = seq + 1;
    tcpConns_[c->key] = c;
    logf(base::Sprintf("tcp: SYN from %s:%d → :%d, sending SYN-ACK (iss=%d)", src.String(), sport,
                       dport, c->iss));
    sendNewLocked(*c, kSYN | kACK, {});
}

// An RST counts only when it could only come from the peer: in SYN sent it must acknowledge
// our SYN, otherwise its sequence number must fall inside the receive window.
bool Stack::rstAcceptableLocked(const TCPConn& c, uint32_t seq, uint32_t ack, uint8_t flags) const {
    if (c.state == TCPState::SynSent) return (flags & kACK) && ack == c.sndNxt;
    uint32_t wnd = window(c);
    // With no room left the test below could not hold for any number, so exactly the next one is
    // accepted.
    if (wnd == 0) return seq == c.rcvNxt;
    // The unsigned difference checks both ends at once. With a window of 65535, rcvNxt + 65534
    // gives 65534 and passes, while rcvNxt - 1 wraps to 4294967295 and fails.
    return seq - c.rcvNxt < wnd;
}

// Needs mu_ held, a segment whose data offset was checked, and a caller that keeps c alive, since
// teardown may erase the table's reference. Acknowledgements are handled before the state switch
// because SynReceived and Closing decide by the updated sndUna and unacked.
void Stack::tcpInputLocked(TCPConn& c, std::string_view seg, IP src) {
    uint32_t seq = U32(seg, 4);
    uint32_t ack = U32(seg, 8);
    uint8_t flags = U8(seg, 13);
    std::string_view data = seg.substr(size_t(U8(seg, 12) >> 4) * 4);

    // 1. Reset.
    if (flags & kRST) {
        if (rstAcceptableLocked(c, seq, ack, flags)) teardownLocked(c, errReset());
        return;
    }
    // Before the handshake only an acknowledgement of our SYN belongs to this connection.
    if (c.state == TCPState::SynSent && (flags & kACK) && ack != c.sndNxt) return;
    // 2. Acknowledgement: drop every segment that ends at or before it.
    if (flags & kACK) {
        // Compared as sequence numbers, so a late or repeated ACK cannot move sndUna back.
        if (SeqGT(ack, c.sndUna)) c.sndUna = ack;
        while (!c.unacked.empty()) {
            const Segment& s = c.unacked.front();
            // A segment at 1000 with 1460 bytes ends at 2460: an ack of 2460 gives 0 and drops it,
            // an ack of 2000 gives 460 and keeps it whole. The signed view of the difference holds
            // across the wrap at 2^32.
            if (int32_t(s.seq + SegLen(s.flags, s.data.size()) - ack) > 0) break;
            c.unacked.pop_front();
        }
    }
    // 3. By state.
    switch (c.state) {
        case TCPState::SynSent:
            if ((flags & (kSYN | kACK)) != (kSYN | kACK)) return;
            c.rcvNxt = seq + 1;
            c.state = TCPState::Established;
            emitLocked(c, c.sndNxt, kACK, {});
            logf(base::Sprintf("tcp: connected (active) to %s:%d", src.String(), c.key.rport));
            // Ends the wait in DialTCP. Passive connections have no estCh.
            if (c.estCh) c.estCh->TrySend(true);
            c.cond.NotifyAll();
            return;
        case TCPState::SynReceived: {
            // An ack equal to iss leaves sndUna where it was; iss + 1 covers the SYN-ACK and
            // completes the handshake.
            if (!(flags & kACK) || !SeqGT(c.sndUna, c.iss)) return;
            c.state = TCPState::Established;
            logf(base::Sprintf("tcp: established (passive) %s:%d", src.String(), c.key.rport));
            auto lis = tcpLis_.find(c.key.lport);
            if (lis == tcpLis_.end()) return;
            Listener::Queue& q = *lis->second;
            // Checked first so that a refused Conn is never destroyed here, under mu_; only
            // this task fills the queue and Close of the listener takes mu_.
            if (q.IsClosed() || q.Size() >= q.Capacity()) return;
            // The Conn must share ownership, and c is only a reference, so the shared pointer is
            // fetched from the table.
            auto it = tcpConns_.find(c.key);
            q.TrySend(std::unique_ptr<Conn>(new Conn(*this, it->second)));
            return;
        }
        case TCPState::Established:
        case TCPState::PeerClosed:
            if (!data.empty()) {
                // Early, repeated and overlapping data is dropped whole. The ACK below goes out in
                // either case and tells the peer which number is expected.
                if (seq == c.rcvNxt) {
                    // Bytes that do not fit stay unacknowledged: with 100 bytes free, a 300-byte
                    // segment moves rcvNxt by 100.
                    size_t take = std::min<size_t>(data.size(), window(c));
                    c.rxBuf.append(data.substr(0, take));
                    c.rcvNxt += uint32_t(take);
                    c.cond.NotifyAll();
                }
                emitLocked(c, c.sndNxt, kACK, {});
            }
            // The FIN follows the data, so it counts only once all of that data is taken. "bye" at
            // 1001 moves rcvNxt to 1004, which matches 1001 + 3; the FIN then makes it 1005.
            if ((flags & kFIN) && seq + uint32_t(data.size()) == c.rcvNxt) {
                c.rcvNxt += 1;
                c.peerClosed = true;
                c.cond.NotifyAll();
                emitLocked(c, c.sndNxt, kACK, {});
                if (c.state == TCPState::Established) c.state = TCPState::PeerClosed;
                logf(base::Sprintf("tcp: FIN from %s:%d", src.String(), c.key.rport));
            }
            return;
        case TCPState::Closing:
            // Close queued a FIN in unacked, so an empty queue means the peer has acknowledged
            // that too.
            if (c.unacked.empty()) teardownLocked(c, std::nullopt);
            return;
        case TCPState::Closed:
            return;
    }
}

// Writes the header in wire order and sends it without recording anything. The acknowledgement and
// window are read from c now, so a resent segment carries current values rather than those of its
// first send.
void Stack::emitLocked(TCPConn& c, uint32_t seq, uint8_t flags, std::string_view data) {
    std::string seg;
    seg.reserve(kTCPHeader + data.size());
    Put16(seg, c.key.lport);
    Put16(seg, c.key.rport);
    Put32(seg, seq);
    Put32(seg, c.rcvNxt);
    Put8(seg, 0x50);
    Put8(seg, flags);
    Put16(seg, uint16_t(window(c)));
    // Checksum and urgent pointer. The checksum field must be zero while the sum is taken; the
    // result is then put at offset 16.
    Put16(seg, 0);
    Put16(seg, 0);
    seg.append(data);
    Set16(seg, 16, TransportChecksum(ip_, c.key.rip, kProtoTCP, seg));
    SendIPv4(kProtoTCP, seg, c.key.rip);
}

// Gives new data or flags their sequence numbers and keeps a copy until acknowledged. Resends go
// through emitLocked instead, so they do not advance sndNxt again.
void Stack::sendNewLocked(TCPConn& c, uint8_t flags, std::string_view data) {
    emitLocked(c, c.sndNxt, flags, data);
    uint32_t len = SegLen(flags, data.size());
    if (len == 0) return;  // bare ACKs are never kept
    c.unacked.push_back(Segment{c.sndNxt, flags, std::string(data), base::MonoNow(), 0});
    c.sndNxt += len;
}

// Marks the connection finished, wakes its waiters and drops it from the table. Without an error a
// reader sees end of stream; with one it gets the error, once buffered data is read.
void Stack::teardownLocked(TCPConn& c, const std::optional<base::Error>& err) {
    c.state = TCPState::Closed;
    c.peerClosed = true;
    if (err) {
        c.err = err;
        if (c.estCh) c.estCh->TrySend(false);
    }
    c.cond.NotifyAll();
    auto it = tcpConns_.find(c.key);
    // Another connection stored under the same key is left alone.
    if (it != tcpConns_.end() && it->second.get() == &c) tcpConns_.erase(it);
}

// Only the oldest unacknowledged segment of a connection is considered; later ones wait until it
// is acknowledged.
void Stack::retransmitTick(base::MonoTime now) {
    base::MutexLock lock(mu_);
    // Teardown erases from tcpConns_, which would break the loop over it. The vector also keeps
    // each connection alive during its teardown.
    std::vector<std::shared_ptr<TCPConn>> expired;
    for (auto& [key, c] : tcpConns_) {
        if (c->unacked.empty()) continue;
        Segment& s = c->unacked.front();
        if (now - s.sentAt < kRetransmitAfter) continue;
        if (s.retries >= kMaxRetries) {
            expired.push_back(c);
            continue;
        }
        ++s.retries;
        s.sentAt = now;
        emitLocked(*c, s.seq, s.flags, s.data);
        logf(base::Sprintf("tcp: retransmit seq=%d (try %d) → %s:%d", s.seq, s.retries,
                           key.rip.String(), key.rport));
    }
    for (auto& c : expired) teardownLocked(*c, errRetransmitTimeout());
}

// Connections count as well as listeners, so a dial does not pick a local port that is still in
// use by a closing connection.
bool Stack::tcpPortInUseLocked(uint16_t port) const {
    if (tcpLis_.count(port)) return true;
    for (const auto& [key, c] : tcpConns_)
        if (key.lport == port) return true;
    return false;
}

base::Result<std::unique_ptr<Listener>> Stack::Listen(uint16_t port) {
    base::MutexLock lock(mu_);
    if (tcpLis_.count(port))
        return base::Errorf("tcp: port %d already has a listener", port)
            .WithCode(base::ErrorCode::AlreadyExists);
    // The table and the Listener share the queue; Close later uses its identity to recognise its
    // own entry.
    auto q = std::make_shared<Listener::Queue>(kAcceptQueue);
    tcpLis_[port] = q;
    return std::unique_ptr<Listener>(new Listener(*this, port, q));
}

// Sends the SYN under mu_, then waits with the lock released, because the input path needs mu_ to
// process the answer.
base::Result<std::unique_ptr<Conn>> Stack::DialTCP(IP remote, uint16_t port,
                                                   base::Duration timeout) {
    std::shared_ptr<TCPConn> c;
    {
        base::MutexLock lock(mu_);
        uint16_t lport = TRY(ephemeralPortLocked(&Stack::tcpPortInUseLocked));
        uint32_t iss = TRY(genISS());
        c = std::make_shared<TCPConn>();
        c->key = TCPKey{remote, port, lport};
        c->state = TCPState::SynSent;
        c->iss = c->sndUna = c->sndNxt = iss;
        // Room for one result, so an answer that comes before the wait begins is not lost.
        c->estCh = std::make_unique<base::Chan<bool>>(1);
        tcpConns_[c->key] = c;
        sendNewLocked(*c, kSYN, {});
    }
    (void)c->estCh->RecvFor(timeout);
    // The state says what happened; the queue only ends the wait early.
    base::MutexLock lock(mu_);
    if (c->state == TCPState::SynSent) {
        teardownLocked(*c, std::nullopt);
        return base::Error::New("tcp: dial timeout", base::ErrorCode::Timeout);
    }
    // Set by a reset or by running out of retries.
    if (c->err) return *c->err;
    return std::unique_ptr<Conn>(new Conn(*this, c));
}

// --- Listener

Listener::~Listener() {
    Close();
}

base::Result<std::unique_ptr<Conn>> Listener::Accept(base::Duration timeout) {
    auto got = acceptCh_->RecvFor(timeout);
    if (got.status == base::RecvStatus::Timeout)
        return base::Error::New("tcp: accept timeout", base::ErrorCode::Timeout);
    if (!got.ok()) return base::Error::New("tcp: listener closed", base::ErrorCode::Closed);
    return std::move(*got.value);
}

void Listener::Close() {
    if (closed_) return;
    closed_ = true;
    base::MutexLock lock(s_.mu_);
    auto it = s_.tcpLis_.find(port_);
    // Erased only if the port still maps to this listener's own queue.
    if (it != s_.tcpLis_.end() && it->second == acceptCh_) s_.tcpLis_.erase(it);
    acceptCh_->Close();
}

// --- Conn

Conn::~Conn() {
    Close();
}

// Buffered bytes come first, then the error or end of stream, and only then the deadline. Data
// that arrived before a reset can therefore still be read.
base::Result<size_t> Conn::Read(char* buf, size_t n) {
    base::MutexLock lock(s_.mu_);
    TCPConn& c = *c_;
    for (;;) {
        if (!c.rxBuf.empty()) {
            size_t k = std::min(n, c.rxBuf.size());
            std::copy_n(c.rxBuf.data(), k, buf);
            c.rxBuf.erase(0, k);
            return k;
        }
        if (c.peerClosed) {
            if (c.err) return *c.err;
            return size_t{0};
        }
        // A default time means no deadline. After each wait the loop checks everything again, as a
        // wake-up does not promise data.
        if (readDead_ == base::MonoTime{}) {
            c.cond.Wait(s_.mu_);
        } else if (base::MonoNow() >= readDead_) {
            return base::Error::New("tcp: i/o timeout", base::ErrorCode::Timeout);
        } else {
            (void)c.cond.WaitUntil(s_.mu_, readDead_);
        }
    }
}

// Returns once the data is sent and queued for resending, not once the peer has acknowledged it.
// Writing after the peer's FIN is allowed, since only its direction is closed.
base::Result<size_t> Conn::Write(std::string_view data) {
    base::MutexLock lock(s_.mu_);
    TCPConn& c = *c_;
    if (c.state != TCPState::Established && c.state != TCPState::PeerClosed) {
        if (c.err) return *c.err;
        return base::Error::New("tcp: connection closed", base::ErrorCode::Closed);
    }
    // 1462 bytes go out as segments of 1460 and 2.
    for (size_t at = 0; at < data.size(); at += kMaxSegmentData)
        s_.sendNewLocked(c, kACK, data.substr(at, kMaxSegmentData));
    return data.size();
}

// Does not wait for the peer. An open connection stays in the table as Closing until its FIN is
// acknowledged or retries run out; a second call does nothing.
void Conn::Close() {
    base::MutexLock lock(s_.mu_);
    TCPConn& c = *c_;
    switch (c.state) {
        case TCPState::Established:
        case TCPState::PeerClosed:
            s_.sendNewLocked(c, kFIN | kACK, {});
            c.state = TCPState::Closing;
            return;
        case TCPState::SynSent:
        case TCPState::SynReceived:
            s_.teardownLocked(c, std::nullopt);
            return;
        case TCPState::Closing:
        case TCPState::Closed:
            return;
    }
}

// No lock is taken for the key: it is set before the connection is shared and not changed
// afterwards.
std::pair<IP, uint16_t> Conn::LocalAddr() const {
    return {s_.ip_, c_->key.lport};
}
std::pair<IP, uint16_t> Conn::RemoteAddr() const {
    return {c_->key.rip, c_->key.rport};
}

void Conn::SetDeadline(base::MonoTime t) {
    SetReadDeadline(t);
    SetWriteDeadline(t);
}
void Conn::SetReadDeadline(base::MonoTime t) {
    readDead_ = t;
}
void Conn::SetWriteDeadline(base::MonoTime t) {
    writeDead_ = t;
}

}  // namespace zelko::tcpip
