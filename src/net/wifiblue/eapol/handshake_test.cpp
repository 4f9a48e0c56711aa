/*
 * Plays both ends of the four-way handshake over a real veth pair: runAP is the access point in
 * its own thread, FourWay the supplicant in the test's thread, and FakeKernel takes the nl80211
 * requests. An apScript says how the access point departs from a correct one, and apLog records
 * what it saw and which keys it handed out. runHandshake ties these together and joins the thread
 * before anything in the log is read. The tests then compare the log with the requests the fake
 * kernel received. Without the rights to create the link they are skipped.
 */
#include "net/wifiblue/eapol/handshake.h"

#include <net/if.h>
#include <sched.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "base/crypto.h"
#include "net/netlink/netlink_testing.h"
#include "net/wifiblue/eapol/eapol.h"

namespace zelko::eapol {
namespace {

using netlink::testing::FakeKernel;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A veth pair in a network namespace of this test process: the supplicant on veth0, the
// scripted access point on veth1.
bool makeLink() {
    // The static runs the setup once per process, and later tests reuse its result. unshare moves
    // the calling thread into a new namespace; the shell commands and the threads started
    // afterwards inherit it.
    static const bool made = [] {
        if (::unshare(CLONE_NEWNET) != 0) return false;
        return std::system(
                   "ip link add veth0 type veth peer name veth1 && ip link set veth0 up && "
                   "ip link set veth1 up") == 0;
    }();
    return made;
}

// What the scripted access point does differently from a correct one.
struct apScript {
    std::string pmk = std::string(32, '\x5a');
    uint8_t m1Version = 2;
    bool repeatM1 = false;  // sends message 1 again after the first message 2
    bool encrypted = true;  // key data wrapped, with a GTK
    int gtkID = 1;
    bool changeANonce = false;  // message 3 carries another ANonce
    bool staleReplay = false;   // message 3 reuses message 1's replay counter
    bool otherRSN = false;      // message 3 carries another RSN element
    bool noInstall = false;     // message 3 lacks the install bit
};

// What the access point saw of the supplicant.
struct apLog {
    std::vector<eapolKeyFrame> msg2s;
    // Stays empty when the supplicant refuses message 3, which is what the refusal test looks for.
    std::optional<eapolKeyFrame> msg4;
    bool msg2MICsValid = true, msg4MICValid = false;
    // The keys as the access point knows them, to be compared with those the supplicant asked the
    // kernel to install.
    std::string tk, gtk;
    std::array<uint8_t, 8> rsc{};
    std::string failure;
};

const std::string kRSN(nl80211::RSNIEForCCMPPSK);

// Writes its findings to log and makes no assertions of its own. An early return leaves the reason
// in failure, except where the supplicant refused message 3.
void runAP(const apScript& s, apLog& log, std::chrono::milliseconds deadline) {
    const int ifindex = static_cast<int>(::if_nametoindex("veth1"));
    auto sock = openEAPOLSocket(ifindex);
    if (!sock.ok()) {
        log.failure = sock.error().Message();
        return;
    }
    const std::string aa = OwnMAC("veth1").value(), spa = OwnMAC("veth0").value();
    std::string anonce = base::crypto::RandomBytes(32).value();
    uint64_t replay = 1;
    // Reads replay at each call, so raising the counter is enough to make the next message 1 a new
    // one.
    auto m1 = [&] {
        eapolKeyFrame f;
        f.version = s.m1Version;
        f.descType = 2;
        f.keyInfo = kKeyInfoVersion2 | kKeyInfoPairwise | kKeyInfoAck;
        f.keyLength = 16;
        f.replayCounter = replay;
        std::memcpy(f.nonce.data(), anonce.data(), 32);
        return f.marshal();
    };
    PTK ptk;
    // Message 1 until message 2 comes (the supplicant may not be listening yet).
    auto awaitMsg2 = [&]() -> bool {
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (std::chrono::steady_clock::now() < end) {
            (void)sendEAPOL(sock->get(), ifindex, m1(), spa, aa);
            // The short wait makes this a retry loop: about every 300 ms without an answer,
            // message 1 is sent again until the deadline.
            auto in = recvEAPOL(sock->get(), std::chrono::milliseconds(300));
            if (!in.ok()) continue;
            auto f = parseEAPOLKey(in->Frame);
            if (!f.ok()) continue;
            std::string snonce(reinterpret_cast<const char*>(f->nonce.data()), 32);
            // The SNonce is known only from message 2, so the access point can derive the PTK no
            // earlier than here.
            ptk = derivePTK(s.pmk, aa, spa, anonce, snonce).value();
            // One bad MIC keeps the flag false, whatever follows.
            log.msg2MICsValid = log.msg2MICsValid && verifyMIC(ptk.KCK, in->Frame);
            log.msg2s.push_back(*f);
            return true;
        }
        return false;
    };
    if (!awaitMsg2()) {
        log.failure = "no message 2";
        return;
    }
    if (s.repeatM1) {
        // The second message 1 has counter 2 and the same ANonce, so message 2 must echo 2 and
        // message 3 then carries 3.
        ++replay;
        if (!awaitMsg2()) {
            log.failure = "no second message 2";
            return;
        }
    }
    log.tk = ptk.TK;

    eapolKeyFrame m3;
    m3.version = 2;
    m3.descType = 2;
    m3.keyInfo = kKeyInfoVersion2 | kKeyInfoPairwise | kKeyInfoAck | kKeyInfoMIC | kKeyInfoSecure;
    if (!s.noInstall) m3.keyInfo |= kKeyInfoInstall;
    m3.keyLength = 16;
    m3.replayCounter = s.staleReplay ? replay : replay + 1;
    // The PTK still belongs to the first ANonce, so the MIC of message 3 stays valid and only the
    // nonce comparison can refuse it.
    std::string nonce = s.changeANonce ? base::crypto::RandomBytes(32).value() : anonce;
    std::memcpy(m3.nonce.data(), nonce.data(), 32);
    // Gives bytes 0x10 to 0x17, all different, so a wrong offset or length in the installed
    // counter would show. The request should carry 0x10 to 0x15.
    for (size_t i = 0; i < m3.rsc.size(); ++i) m3.rsc[i] = static_cast<uint8_t>(0x10 + i);
    log.rsc = m3.rsc;
    std::string rsn = kRSN;
    // With one pairwise cipher the first key management suite takes bytes 16 to 19, so 19 is its
    // type.
    if (s.otherRSN) rsn[19] = 6;  // PSK-SHA256 in place of PSK
    if (s.encrypted) {
        m3.keyInfo |= kKeyInfoEncrypted;
        log.gtk = base::crypto::RandomBytes(16).value();
        // The group key element: length 0x16 is 22, made of 4 bytes of selector, the key id, a
        // zero byte and the 16-byte key.
        std::string plain = rsn + std::string("\xdd\x16\x00\x0f\xac\x01", 6) +
                            std::string(1, static_cast<char>(s.gtkID)) + std::string(1, '\0') +
                            log.gtk;
        // AES key wrap takes whole 8-byte blocks.
        plain.push_back('\xdd');  // padding to a multiple of 8
        while (plain.size() % 8 != 0) plain.push_back('\0');
        m3.keyData = base::crypto::AesKeyWrap(ptk.KEK, plain).value();
    }
    // Computed after all the deviations are in place, so that each altered message 3 carries a
    // valid MIC and gets as far as the check meant for it.
    m3.mic = computeMIC(ptk.KCK, m3).value();
    (void)sendEAPOL(sock->get(), ifindex, m3.marshal(), spa, aa);
    auto m4 = recvEAPOL(sock->get(), std::chrono::milliseconds(700));
    if (!m4.ok()) return;  // the supplicant refused message 3
    if (auto f = parseEAPOLKey(m4->Frame); f.ok()) {
        log.msg4 = *f;
        log.msg4MICValid = verifyMIC(ptk.KCK, m4->Frame);
    }
}

struct handshakeRun {
    base::Result<void> result = base::Error::New("not run");
    apLog ap;
    std::vector<netlink::testing::SentRequest> requests;
};

// An empty supplicantPMK means both sides share the script's key; another value plays the wrong
// passphrase.
handshakeRun runHandshake(const apScript& s, std::string_view supplicantPMK = {}) {
    handshakeRun run;
    FakeKernel kernel;
    // Acknowledges up to three requests: pairwise key, group key and port authorization.
    for (uint32_t seq = 1; seq <= 3; ++seq) kernel.Ack(seq);
    nl80211::Client client = nl80211::Client::Over(kernel.TakeConn(), 28, true, true);
    std::thread ap([&] { runAP(s, run.ap, std::chrono::seconds(5)); });
    const std::string pmk = supplicantPMK.empty() ? s.pmk : std::string(supplicantPMK);
    run.result = FourWay(client, "veth0", static_cast<int>(::if_nametoindex("veth0")), "net", pmk,
                         kRSN, std::chrono::seconds(5));
    // The access point thread writes to run.ap, so it must have ended before run is read or
    // returned.
    ap.join();
    run.requests = kernel.Requests();
    return run;
}

TEST(FourWay, AgainstAScriptedAccessPoint) {
    if (!makeLink()) GTEST_SKIP() << "needs root to make a veth pair in a namespace of its own";
    struct goodCase {
        std::string name;
        apScript script;
        uint8_t wantVersion;
        size_t wantRequests;
    };
    apScript v1;
    v1.m1Version = 1;
    apScript v0;
    // Version 0 in message 1 is expected to be answered with version 2, while version 1 is
    // answered in kind.
    v0.m1Version = 0;
    apScript plain;
    plain.encrypted = false;
    apScript id2;
    id2.gtkID = 2;
    apScript repeat;
    repeat.repeatM1 = true;
    const goodCase cases[] = {
        {"version 2", apScript{}, 2, 3}, {"version 1", v1, 1, 3}, {"version 0", v0, 2, 3},
        {"no group key", plain, 2, 2},   {"key id 2", id2, 2, 3}, {"message 1 again", repeat, 2, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        handshakeRun run = runHandshake(c.script);
        ASSERT_TRUE(run.result.ok()) << run.result.error().Message() << " / ap: " << run.ap.failure;
        ASSERT_FALSE(run.ap.msg2s.empty());
        for (const eapolKeyFrame& m2 : run.ap.msg2s) {
            // 0x010A is MIC (0x100), pairwise (0x08) and descriptor version 2.
            EXPECT_EQ(m2.keyInfo, 0x010A);
            EXPECT_EQ(m2.version, c.wantVersion);
            EXPECT_EQ(m2.keyData, kRSN);
        }
        EXPECT_TRUE(run.ap.msg2MICsValid);
        EXPECT_EQ(run.ap.msg2s.back().replayCounter, c.script.repeatM1 ? 2u : 1u);
        ASSERT_TRUE(run.ap.msg4);
        EXPECT_EQ(run.ap.msg4->keyInfo, 0x030A);
        EXPECT_EQ(run.ap.msg4->version, c.wantVersion);
        // Message 3's counter is one above the last message 1, so 2 normally and 3 after a repeat.
        EXPECT_EQ(run.ap.msg4->replayCounter, c.script.repeatM1 ? 3u : 2u);
        EXPECT_TRUE(run.ap.msg4MICValid);

        ASSERT_EQ(run.requests.size(), c.wantRequests);
        // Command 11 installs a key; attributes 7, 8 and 10 are its data, index and sequence
        // counter.
        EXPECT_EQ(run.requests[0].cmd, 11);
        EXPECT_EQ(*run.requests[0].attr(7), run.ap.tk);
        EXPECT_EQ(*run.requests[0].attr(8), std::string(1, '\0'));
        if (c.wantRequests == 3) {
            EXPECT_EQ(*run.requests[1].attr(7), run.ap.gtk);
            EXPECT_EQ(*run.requests[1].attr(8), std::string(1, static_cast<char>(c.script.gtkID)));
            EXPECT_EQ(*run.requests[1].attr(10),
                      std::string(reinterpret_cast<const char*>(run.ap.rsc.data()), 6));
        }
        // Command 18 authorizes the station and must come after the keys.
        EXPECT_EQ(run.requests.back().cmd, 18);
    }
}

TEST(FourWay, RefusedMessages) {
    if (!makeLink()) GTEST_SKIP() << "needs root to make a veth pair in a namespace of its own";
    struct badCase {
        std::string name;
        apScript script;
        std::string supplicantPMK;
        std::string want;
    };
    apScript anonce;
    anonce.changeANonce = true;
    apScript stale;
    stale.staleReplay = true;
    apScript rsn;
    rsn.otherRSN = true;
    apScript install;
    install.noInstall = true;
    // The last case expects 0x138a, which is a complete encrypted message 3, 0x13ca, less the
    // install bit 0x40.
    const badCase cases[] = {
        {"wrong passphrase", apScript{}, std::string(32, '\x01'),
         "wifi: Message 3/4 MIC verification failed (wrong PMK/passphrase, or not really the real "
         "AP)"},
        {"another ANonce", anonce, "", "wifi: Message 3/4 ANonce differs from Message 1/4's"},
        {"stale replay counter", stale, "",
         "wifi: Message 3/4 replay counter 1 is not above Message 1/4's 1"},
        {"rewritten RSN element", rsn, "",
         "wifi: Message 3/4 RSN element differs from the one the network advertised"},
        {"no install bit", install, "",
         "wifi: Message 3/4 key information 0x138a lacks ACK, MIC, install or pairwise"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        handshakeRun run = runHandshake(c.script, c.supplicantPMK);
        ASSERT_FALSE(run.result.ok());
        EXPECT_EQ(run.result.error().Message(), c.want);
        EXPECT_FALSE(run.ap.msg2s.empty());  // message 2 went out first
        EXPECT_FALSE(run.ap.msg4);
        EXPECT_TRUE(run.requests.empty());  // no key installed
    }
}

TEST(FourWay, NoAccessPointTimesOut) {
    if (!makeLink()) GTEST_SKIP() << "needs root to make a veth pair in a namespace of its own";
    // No acknowledgements are queued, since neither call should get as far as a request.
    FakeKernel kernel;
    nl80211::Client client = nl80211::Client::Over(kernel.TakeConn(), 28, true, true);
    const auto start = std::chrono::steady_clock::now();
    auto r = FourWay(client, "veth0", static_cast<int>(::if_nametoindex("veth0")), "net",
                     std::string(32, 'k'), "", std::chrono::milliseconds(300));
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().Message(), StartsWith("wifi: waiting for EAPOL Message 1/4: "));
    // The bound is well above the 300 ms timeout, to allow for a slow machine while still catching
    // a wait that never ends.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_TRUE(kernel.Requests().empty());

    // The missing interface has to fail on reading its address, before any socket is opened or
    // waited on.
    auto missing = FourWay(client, "no-such-if", 999, "net", std::string(32, 'k'), "",
                           std::chrono::milliseconds(300));
    ASSERT_FALSE(missing.ok());
    EXPECT_THAT(missing.error().Message(),
                StartsWith("wifi: reading own MAC: wifi: SIOCGIFHWADDR: "));
}

}  // namespace
}  // namespace zelko::eapol
