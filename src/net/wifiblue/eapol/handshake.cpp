/*
 * Runs the client side of the WPA2 four-way handshake over raw Ethernet frames. FourWay drives it
 * all: OwnMAC supplies one address for the key derivation, the source address of message 1
 * supplies the other, and recvEAPOL and sendEAPOL move the frames while reply builds messages 2
 * and 4. The current PTK, ANonce and replay counter are kept together as locals, because message 3
 * is checked against whichever message 1 was answered last. Every wait draws on one deadline. A
 * refused message 3 returns before message 4 is sent or a key is installed.
 */
#include "net/wifiblue/eapol/handshake.h"

#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <arpa/inet.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/fmt.h"
#include "base/io.h"
#include "net/wifiblue/eapol/eapol.h"

namespace zelko::eapol {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kKeyInfoMsg2 = kKeyInfoVersion2 | kKeyInfoPairwise | kKeyInfoMIC;
// Message 4 is message 2's value with the secure bit added: 0x010A becomes 0x030A, the two values
// the tests expect.
constexpr uint16_t kKeyInfoMsg4 = kKeyInfoMsg2 | kKeyInfoSecure;
// What message 3 must have set: ACK, MIC, install and pairwise.
constexpr uint16_t kKeyInfoMsg3 = kKeyInfoAck | kKeyInfoMIC | kKeyInfoInstall | kKeyInfoPairwise;
// How many retransmissions of message 1 are answered before message 3 must come.
constexpr int kMaxMsg1Repeats = 3;

base::Error wifiError(std::string text) {
    return base::Error::New("wifi: " + text);
}

base::Error wrap(std::string what, const base::Error& cause) {
    return base::Error::WithCause("wifi: " + what + ": " + cause.Message(), cause);
}

// The result of the write is dropped, so a closed or full standard output can't end a handshake.
void say(const std::string& line) {
    (void)base::Stdout().Write(line);
}

const char* yes(bool b) {
    return b ? "true" : "false";
}

// Built from pointer and length, since a nonce may contain zero bytes that would cut a C string
// short.
std::string nonceBytes(const std::array<uint8_t, 32>& n) {
    return {reinterpret_cast<const char*>(n.data()), n.size()};
}

// Message 2 or 4, MIC included.
base::Result<std::string> reply(uint8_t version, uint16_t keyInfo, uint64_t replay,
                                std::string_view nonce, std::string_view keyData,
                                std::string_view kck, std::array<uint8_t, 16>* micOut = nullptr) {
    eapolKeyFrame f;
    f.version = version;
    f.descType = 2;
    f.keyInfo = keyInfo;
    f.replayCounter = replay;
    // The copy has the fixed length of the frame's nonce, so a nonce that isn't empty must hold at
    // least 32 bytes. Message 4 passes none.
    if (!nonce.empty()) std::memcpy(f.nonce.data(), nonce.data(), f.nonce.size());
    f.keyData = std::string(keyData);
    // The MIC is computed over the frame, so every other field has to be filled in before this
    // call.
    f.mic = TRY(computeMIC(kck, f));
    if (micOut != nullptr) *micOut = f.mic;
    return f.marshal();
}

// The left of the shared deadline, never below zero.
base::Duration left(Clock::time_point deadline) {
    const auto d = deadline - Clock::now();
    return d.count() > 0 ? std::chrono::duration_cast<base::Duration>(d) : base::Duration(0);
}

}  // namespace

base::Result<std::string> OwnMAC(std::string_view ifname) {
    base::Fd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (sock.get() < 0) return base::Error::FromErrno("socket", errno);
    ifreq req{};
    // Copies at most 15 bytes of the name; the zeroed request supplies the terminator.
    std::memcpy(req.ifr_name, ifname.data(), std::min(ifname.size(), sizeof req.ifr_name - 1));
    if (::ioctl(sock.get(), SIOCGIFHWADDR, &req) != 0)
        return base::Error::FromErrno("wifi: SIOCGIFHWADDR", errno);
    // The length is explicit because a hardware address may contain zero bytes.
    return std::string(req.ifr_hwaddr.sa_data, 6);
}

base::Result<base::Fd> openEAPOLSocket(int ifindex) {
    // A raw packet socket delivers frames with their 14-byte Ethernet header, which recvEAPOL
    // strips and sendEAPOL writes. The kernel wants the protocol in network byte order here and in
    // the bind address.
    base::Fd fd(::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_PAE)));
    if (fd.get() < 0) return base::Error::FromErrno("wifi: AF_PACKET socket", errno);
    sockaddr_ll addr{};
    addr.sll_family = AF_PACKET;
    addr.sll_protocol = htons(ETH_P_PAE);
    addr.sll_ifindex = ifindex;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return base::Error::FromErrno("wifi: AF_PACKET bind", errno);
    return fd;
}

base::Fd ListenEarly(int ifindex) {
    auto fd = openEAPOLSocket(ifindex);
    return fd.ok() ? std::move(*fd) : base::Fd();
}

base::Result<void> sendEAPOL(int fd, int ifindex, std::string_view frame, std::string_view dst,
                             std::string_view src) {
    std::string out;
    out.reserve(14 + frame.size());
    // Both addresses must be 6 raw bytes. A shorter one would shift the ethertype and everything
    // after it.
    out.append(dst.substr(0, 6));
    out.append(src.substr(0, 6));
    // The ethertype goes out high byte first: 0x88, then 0x8e.
    out.push_back(static_cast<char>(ETH_P_PAE >> 8));
    out.push_back(static_cast<char>(ETH_P_PAE & 0xff));
    out.append(frame);
    sockaddr_ll addr{};
    addr.sll_family = AF_PACKET;
    addr.sll_protocol = htons(ETH_P_PAE);
    addr.sll_ifindex = ifindex;
    addr.sll_halen = 6;
    std::memcpy(addr.sll_addr, dst.data(), std::min<size_t>(dst.size(), 6));
    if (::sendto(fd, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr) <
        0)
        return base::Error::FromErrno("sendto", errno);
    return {};
}

base::Result<received> recvEAPOL(int fd, base::Duration timeout) {
    // A zero SO_RCVTIMEO means wait forever, so a used-up deadline must not reach setsockopt. It
    // is reported with the same errno as a receive that timed out.
    if (timeout.count() <= 0) return base::Error::FromErrno("recvfrom", EAGAIN);
    // Rounds up to whole microseconds, so that 1 ns left becomes 1 us and not the endless zero.
    const int64_t us = (timeout.count() + 999) / 1000;
    timeval tv{};
    tv.tv_sec = us / 1000000;
    tv.tv_usec = us % 1000000;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
        return base::Error::FromErrno("wifi: SO_RCVTIMEO", errno);
    char buf[2048];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0) return base::Error::FromErrno("recvfrom", errno);
    if (n <= 13) return wifiError(base::Sprintf("short EAPOL frame (%d bytes)", n));
    // The Ethernet header is destination at 0, source at 6 and ethertype at 12, so the payload
    // starts at 14. A frame of exactly 14 bytes gives an empty Frame, which is left to the parser.
    return received{std::string(buf + 14, static_cast<size_t>(n) - 14), std::string(buf + 6, 6)};
}

base::Result<void> FourWay(nl80211::Client& client, std::string_view ifname, int ifindex,
                           std::string_view ssid, std::string_view pmk, std::string_view rsnIE,
                           base::Duration timeout, base::Fd early) {
    (void)ssid;
    const std::string rsn(rsnIE.empty() ? nl80211::RSNIEForCCMPPSK : rsnIE);
    // Done before any waiting, so that a wrong interface name fails at once and not at the
    // deadline.
    auto spa = OwnMAC(ifname);
    if (!spa.ok()) return wrap("reading own MAC", spa.error());
    const base::Fd sock = early.valid() ? std::move(early) : TRY(openEAPOLSocket(ifindex));
    const auto deadline = Clock::now() + timeout;

    auto m1in = recvEAPOL(sock.get(), left(deadline));
    if (!m1in.ok()) return wrap("waiting for EAPOL Message 1/4", m1in.error());
    // This address is the destination of messages 2 and 4, an input to the key derivation and the
    // peer of the pairwise key. It is taken from message 1 and stays fixed from then on.
    const std::string aa = m1in->Source;
    auto m1 = parseEAPOLKey(m1in->Frame);
    if (!m1.ok()) return wrap("Message 1/4", m1.error());
    if (!(m1->keyInfo & kKeyInfoAck))
        return wifiError("first EAPOL-Key frame isn't Message 1/4 (no ACK bit)");
    say(base::Sprintf("wifi: EAPOL Msg1: keyInfo=0x%04x replay=%d version=%d\n", m1->keyInfo,
                      m1->replayCounter, m1->version));

    auto snonce = base::crypto::RandomBytes(32);
    if (!snonce.ok()) return wrap("generating SNonce", snonce.error());
    // A message 1 is answered with the same SNonce each time; a new ANonce means new keys.
    std::string anonce = nonceBytes(m1->nonce);
    PTK ptk = TRY(derivePTK(pmk, aa, *spa, anonce, *snonce));
    const uint8_t version = m1->version;
    uint64_t m1Replay = m1->replayCounter;

    // Captures by reference: each call uses the m1Replay and ptk of that moment, so both must be
    // updated before it is called.
    auto sendMsg2 = [&]() -> base::Result<void> {
        std::array<uint8_t, 16> mic{};
        const std::string m2 =
            TRY(reply(version, kKeyInfoMsg2, m1Replay, *snonce, rsn, ptk.KCK, &mic));
        // Only the first 4 bytes of the MIC are logged.
        say(base::Sprintf("wifi: sending EAPOL Msg2: keyInfo=0x%04x replay=%d mic=%s len=%d\n",
                          kKeyInfoMsg2, m1Replay,
                          base::HexEncode(std::span<const uint8_t>(mic.data(), 4)), m2.size()));
        if (auto sent = sendEAPOL(sock.get(), ifindex, m2, aa, *spa); !sent.ok())
            return wrap("sending Message 2/4", sent.error());
        return {};
    };
    TRY(sendMsg2());

    std::string m3bytes;
    eapolKeyFrame m3;
    // Repeats 0, 1 and 2 are answered. A fourth repeat of message 1 leaves the loop as if it were
    // message 3 and is refused, at the latest for its missing MIC bit.
    for (int repeats = 0;; ++repeats) {
        auto in = recvEAPOL(sock.get(), left(deadline));
        if (!in.ok()) return wrap("waiting for EAPOL Message 3/4", in.error());
        auto parsed = parseEAPOLKey(in->Frame);
        if (!parsed.ok()) return wrap("Message 3/4", parsed.error());
        // The access point sends message 1 again when our message 2 was lost or late: it
        // has no MIC and asks for message 2 again, under keys of its own ANonce.
        if (!(parsed->keyInfo & kKeyInfoMIC) && (parsed->keyInfo & kKeyInfoAck) &&
            in->Source == aa && repeats < kMaxMsg1Repeats) {
            say(base::Sprintf("wifi: EAPOL Msg1 again: replay=%d\n", parsed->replayCounter));
            // With an unchanged ANonce the inputs are the same, so the PTK already held is still
            // right.
            if (nonceBytes(parsed->nonce) != anonce) {
                anonce = nonceBytes(parsed->nonce);
                ptk = TRY(derivePTK(pmk, aa, *spa, anonce, *snonce));
            }
            // Message 2 must echo the newest counter, and message 3 is later required to be above
            // it.
            m1Replay = parsed->replayCounter;
            TRY(sendMsg2());
            continue;
        }
        // The bytes are kept as received because the MIC is verified over them and not over the
        // parsed frame.
        m3bytes = std::move(in->Frame);
        m3 = std::move(*parsed);
        break;
    }
    // Logged before the checks, so that a refused message can be seen too.
    say(base::Sprintf(
        "wifi: EAPOL msg after Msg2: keyInfo=0x%04x replay=%d ACK=%v Install=%v Secure=%v "
        "Encrypted=%v keyDataLen=%d\n",
        m3.keyInfo, m3.replayCounter, yes(m3.keyInfo & kKeyInfoAck),
        yes(m3.keyInfo & kKeyInfoInstall), yes(m3.keyInfo & kKeyInfoSecure),
        yes(m3.keyInfo & kKeyInfoEncrypted), m3.keyData.size()));
    if (!verifyMIC(ptk.KCK, m3bytes))
        return wifiError(
            "Message 3/4 MIC verification failed (wrong PMK/passphrase, or not really the real "
            "AP)");
    // A valid MIC says the access point knows the PMK; these say the frame is message 3 of
    // this handshake and not a replay or a downgrade.
    if ((m3.keyInfo & kKeyInfoMsg3) != kKeyInfoMsg3)
        return wifiError(base::Sprintf(
            "Message 3/4 key information 0x%04x lacks ACK, MIC, install or pairwise", m3.keyInfo));
    // Message 1 was taken without a MIC check. This copy of the ANonce is covered by one, and so
    // confirms the value the PTK was derived from.
    if (nonceBytes(m3.nonce) != anonce)
        return wifiError("Message 3/4 ANonce differs from Message 1/4's");
    // Equal counts as stale: after a message 1 with counter 1, message 3 needs at least 2.
    if (m3.replayCounter <= m1Replay)
        return wifiError(
            base::Sprintf("Message 3/4 replay counter %d is not above Message 1/4's %d",
                          m3.replayCounter, m1Replay));

    // Key data that isn't encrypted is used as sent, and gtk stays empty, so only the pairwise key
    // is installed later.
    std::string keyData = m3.keyData;
    std::optional<GTK> gtk;
    if ((m3.keyInfo & kKeyInfoEncrypted) && !m3.keyData.empty()) {
        auto unwrapped = aesKeyUnwrap(ptk.KEK, m3.keyData);
        if (!unwrapped.ok()) return wrap("unwrapping GTK", unwrapped.error());
        keyData = *unwrapped;
        auto g = gtkFromKeyData(keyData);
        if (!g.ok()) return wrap("extracting GTK", g.error());
        gtk = std::move(*g);
    }
    // The RSN element in message 3 must be the one the network advertised (when the caller
    // knows it), or someone between us rewrote the offer.
    if (!keyData.empty()) {
        // Key data is a run of elements: one byte of identifier, one of length, then the body. The
        // walk stops at the first RSN element (48) or at a length that runs past the end.
        std::string_view rest = keyData;
        std::string m3RSN;
        while (rest.size() >= 2) {
            const size_t len = static_cast<uint8_t>(rest[1]);
            if (len + 2 > rest.size()) break;
            if (static_cast<uint8_t>(rest[0]) == 48) {
                m3RSN = std::string(rest.substr(0, len + 2));
                break;
            }
            rest.remove_prefix(len + 2);
        }
        if (!rsnIE.empty() && !m3RSN.empty() && m3RSN != rsn)
            return wifiError("Message 3/4 RSN element differs from the one the network advertised");
    }

    // Message 4 has no nonce and no key data; it echoes message 3's counter.
    const std::string m4 = TRY(reply(version, kKeyInfoMsg4, m3.replayCounter, "", "", ptk.KCK));
    if (auto sent = sendEAPOL(sock.get(), ifindex, m4, aa, *spa); !sent.ok())
        return wrap("sending Message 4/4", sent.error());

    // Comes after message 4, which has to leave unencrypted in a first handshake. Naming the peer
    // makes this a pairwise key.
    if (auto r = client.InstallKey(ifindex, ptk.TK, nl80211::kCipherCCMP, aa, 0, ""); !r.ok())
        return wrap("installing pairwise key", r.error());
    if (gtk) {
        // CCMP packet numbers are 48 bits, so 6 of the 8 RSC bytes are passed on as the group
        // key's starting counter.
        const std::string seq(reinterpret_cast<const char*>(m3.rsc.data()), 6);
        if (auto r =
                client.InstallKey(ifindex, gtk->Key, nl80211::kCipherCCMP, "", gtk->KeyID, seq);
            !r.ok())
            return wrap("installing group key", r.error());
    }
    // The port is opened last, so that ordinary traffic starts only once the keys are in place.
    if (auto r = client.SetStationAuthorized(ifindex, aa); !r.ok())
        return wrap("authorizing 802.1X port", r.error());
    return {};
}

}  // namespace zelko::eapol
