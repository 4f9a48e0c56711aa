/*
 * Drives the Client against a scripted FakeKernel: each test queues acks, errors, replies and
 * events, makes a call, then inspects the result and often the recorded requests. Replies are
 * keyed by request number, counted from 1 for each client, so the script has to follow the order
 * in which the calls send requests. The pure decoders (RSN elements, rates, surveys, PMKs) are fed
 * hand-built bytes directly, and the test of Client::Open talks to the host's real kernel.
 */
#include "net/wifiblue/nl80211/nl80211.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "net/netlink/netlink_testing.h"
#include "net/wifiblue/auth/auth.h"

namespace zelko::nl80211 {
namespace {

using netlink::Attr;
using netlink::AttrU32;
using netlink::AttrU8;
using netlink::encodeAttrs;
using netlink::testing::FakeKernel;
using netlink::testing::SentRequest;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

using namespace std::string_literals;

// An arbitrary family number: Client::Over is handed it directly, so no family lookup goes out and
// the first command under test is request 1.
constexpr uint16_t kFamily = 28;

// Keeps send order and duplicates, so comparing with a literal list also catches an attribute that
// is extra, missing or moved.
std::vector<uint16_t> types(const SentRequest& r) {
    std::vector<uint16_t> out;
    for (const auto& [t, d] : r.attrs) out.push_back(t);
    return out;
}

// Borrows AttrU32's own encoding to get the expected payload bytes; the type 0 is thrown away.
std::string u32(uint32_t v) {
    return AttrU32(0, v).Data;
}

// The member order matters: `client` is built from a connection taken out of `kernel`, so `kernel`
// has to be declared, and thus constructed, first. Both event groups are present unless a test
// says otherwise.
struct clientFixture {
    explicit clientFixture(bool haveScan = true, bool haveMLME = true)
        : client(Client::Over(kernel.TakeConn(), kFamily, haveScan, haveMLME)) {}
    FakeKernel kernel;
    Client client;
};

TEST(Connect, AttributesInOrder) {
    struct connectCase {
        uint32_t freq;
        std::string bssid, rsn;
        std::vector<uint16_t> want;
    };
    // The explicit length 22 is needed because the element contains zero bytes, at which a plain C
    // string would end. Its key-management suite ends in 06, unlike the default element's 02, so
    // the two can be told apart in the request.
    const std::string apRSN(
        "\x30\x14\x01\x00\x00\x0f\xac\x04\x01\x00\x00\x0f\xac\x04\x01\x00\x00\x0f\xac\x06\x00\x00",
        22);
    // A nonzero frequency appends 38 and a 6-byte BSSID appends 6, both after the fixed nine.
    // "short" has 5 bytes, so it is left out without an error. The `s` suffix keeps the zero bytes
    // of the BSSID.
    const connectCase cases[] = {
        {0, "", "", {3, 52, 53, 75, 73, 74, 76, 70, 42}},
        {2412, "\x02\x00\x00\x00\x01\x00"s, apRSN, {3, 52, 53, 75, 73, 74, 76, 70, 42, 38, 6}},
        {0, "short", "", {3, 52, 53, 75, 73, 74, 76, 70, 42}},
    };
    for (const auto& c : cases) {
        // A new fixture for each case restarts the request numbers at 1, which Ack(1) relies on,
        // and keeps the recorded requests of the cases apart.
        clientFixture f;
        f.kernel.Ack(1);
        auto pmk = f.client.Connect("lo", 7, "home-net", "correct horse", c.freq, c.bssid, c.rsn);
        ASSERT_TRUE(pmk.ok()) << pmk.error().Message();
        EXPECT_EQ(*pmk, auth::DerivePMK("correct horse", "home-net").value());
        auto sent = f.kernel.Requests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].family, kFamily);
        EXPECT_EQ(sent[0].cmd, 46);
        EXPECT_EQ(sent[0].flags, 0x0005);
        EXPECT_EQ(types(sent[0]), c.want);
        EXPECT_EQ(*sent[0].attr(3), u32(7));
        EXPECT_EQ(*sent[0].attr(52), "home-net");
        EXPECT_EQ(*sent[0].attr(73), u32(kCipherCCMP));
        // Holds even in the case whose own element lists suite 06: the caller's element is sent
        // unchanged, but the key-management attribute stays kAKMPSK.
        EXPECT_EQ(*sent[0].attr(76), u32(kAKMPSK));
        EXPECT_EQ(*sent[0].attr(70), "");
        EXPECT_EQ(*sent[0].attr(42), c.rsn.empty() ? std::string(RSNIEForCCMPPSK) : c.rsn);
        if (c.freq != 0) {
            EXPECT_EQ(*sent[0].attr(38), u32(c.freq));
        }
    }

    // The kernel reports a negative errno, -16; the message shows it positive, after the command
    // and the SSID.
    clientFixture f;
    f.kernel.Error(1, -16);
    auto busy = f.client.Connect("lo", 7, "home-net", "pw", 0, "", "");
    ASSERT_FALSE(busy.ok());
    EXPECT_EQ(busy.error().Message(), "CONNECT(home-net): netlink: NLMSG_ERROR errno=16");
}

// Two digits make one byte, so 64 times 'a' gives 32 bytes of 0xaa, in either letter case and
// without the SSID playing a part. One 'g' among 64 characters is enough to send the whole string
// through the derivation.
TEST(Connect, SixtyFourHexDigitsAreTheRawKey) {
    const std::string hex(64, 'a');
    EXPECT_EQ(PMKFor(hex, "net").value(), std::string(32, '\xaa'));
    EXPECT_EQ(PMKFor(std::string(64, 'A'), "net").value(), std::string(32, '\xaa'));
    // Not hexadecimal, or another length: a passphrase.
    const std::string almost = std::string(63, 'a') + "g";
    EXPECT_EQ(PMKFor(almost, "net").value(), auth::DerivePMK(almost, "net").value());
    EXPECT_EQ(PMKFor(std::string(62, 'a'), "net").value(),
              auth::DerivePMK(std::string(62, 'a'), "net").value());
}

TEST(InstallKey, PairwiseAndGroupKeys) {
    const std::string key(16, '\x11'), ap("\x02\x00\x00\x00\x01\x00"s);
    struct keyCase {
        std::string peer, seq;
        int index;
        std::vector<uint16_t> want;
        uint8_t wantIdx;
        uint32_t wantType;
    };
    // With a 6-byte peer the key is pairwise: the address goes out as attribute 6, the type is 1
    // and the caller's index 3 is replaced by 0. With an empty peer there is no attribute 6, the
    // type is 0 and the caller's index is kept. A non-empty sequence adds attribute 10 at the end.
    const keyCase cases[] = {
        {ap, "", 3, {3, 7, 9, 6, 8, 55}, 0, 1},
        {"", "", 1, {3, 7, 9, 8, 55}, 1, 0},
        {"", std::string(6, '\x01'), 2, {3, 7, 9, 8, 55, 10}, 2, 0},
    };
    for (const auto& c : cases) {
        clientFixture f;
        f.kernel.Ack(1);
        auto r = f.client.InstallKey(4, key, kCipherCCMP, c.peer, c.index, c.seq);
        ASSERT_TRUE(r.ok()) << r.error().Message();
        auto sent = f.kernel.Requests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].cmd, 11);
        EXPECT_EQ(types(sent[0]), c.want);
        EXPECT_EQ(*sent[0].attr(7), key);
        // The key index is a single byte on the wire, while the key type below takes a full 32-bit
        // value.
        EXPECT_EQ(*sent[0].attr(8), std::string(1, static_cast<char>(c.wantIdx)));
        EXPECT_EQ(*sent[0].attr(55), u32(c.wantType));
    }
}

// Builds the nested attributes of one scanned BSS. `mbm` is the signal in hundredths of a dBm,
// carried as the unsigned bit pattern of a signed number: -6550 has to come back as -65.5.
std::string bss(const std::string& bssid, const std::string& ies, int32_t mbm, uint32_t freq) {
    std::vector<Attr> a = {
        {1, bssid}, {6, ies}, AttrU32(7, static_cast<uint32_t>(mbm)), AttrU32(2, freq)};
    return encodeAttrs(a);
}

// A scan takes two requests: the trigger, acknowledged as 1, and after event 34 the dump of
// results, answered as 2. Bringing up "lo" goes past the fake kernel, so it does not show among
// the recorded requests.
TEST(Scan, ResultsInTheKernelsOrder) {
    clientFixture f;
    const std::string rsn(RSNIEForCCMPPSK);
    f.kernel.Ack(1);
    f.kernel.Event(34);
    // Information elements are an id byte, a length byte and a body, so 00 04 "home" is an SSID.
    // The third BSS has an SSID element of length 0, which makes it hidden, followed by an
    // unrelated element that must not be mistaken for a name.
    f.kernel.Reply(
        2,
        {{32,
          {{47,
            bss("\x02\x00\x00\x00\x01\x00"s, std::string("\x00\x04home", 6) + rsn, -6550, 2412)}}},
         {32, {{47, bss("\x02\x00\x00\x00\x02"s, std::string("\x00\x04lost", 6), -3000, 2437)}}},
         {32,
          {{47, bss("\x0a\x0b\x0c\x0d\x0e\x0f", std::string("\x00\x00\x01\x01\x82", 5), -8000,
                    5180)}}}},
        true);
    f.kernel.Done(2);
    auto nets = f.client.Scan("lo", 1, std::chrono::seconds(2));
    ASSERT_TRUE(nets.ok()) << nets.error().Message();
    ASSERT_EQ(nets->size(), 2u);  // the 5-byte BSSID is left out
    const Network& home = (*nets)[0];
    EXPECT_EQ(home.BSSID, "02:00:00:00:01:00");
    EXPECT_EQ(home.SSID, "home");
    EXPECT_DOUBLE_EQ(home.Signal, -65.5);
    EXPECT_EQ(home.FreqMHz, 2412u);
    EXPECT_EQ(home.RSNIE, rsn);
    EXPECT_EQ(home.Security(), "WPA2 Personal");
    const Network& hidden = (*nets)[1];
    EXPECT_EQ(hidden.SSID, "");
    EXPECT_EQ(hidden.Security(), "Open");
    auto sent = f.kernel.Requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].cmd, 33);
    EXPECT_THAT(types(sent[0]), ElementsAre(3));
    EXPECT_EQ(sent[1].cmd, 32);
    // Request plus dump flags: the results come as many messages ended by Done(2), where the
    // trigger expects a single ack.
    EXPECT_EQ(sent[1].flags, 0x0301);
}

TEST(Scan, Failures) {
    {
        clientFixture f;
        f.kernel.Ack(1);
        // Event 35 ends the wait at once as a failure, and no dump is requested afterwards.
        f.kernel.Event(35);
        auto r = f.client.Scan("lo", 1, std::chrono::seconds(2));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().Message(), "scan aborted by kernel");
    }
    {
        clientFixture f;
        f.kernel.Ack(1);
        f.kernel.Event(99);  // unrelated events do not end the wait
        auto r = f.client.Scan("lo", 1, std::chrono::milliseconds(100));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().Message(), "scan did not complete within timeout");
    }
    {
        clientFixture f;
        // A refused trigger is reported under its command name, without waiting for any event.
        f.kernel.Error(1, -16);
        auto r = f.client.Scan("lo", 1, std::chrono::seconds(1));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().Message(), "TRIGGER_SCAN: netlink: NLMSG_ERROR errno=16");
    }
    {
        // A name too long for the interface requests: no nl80211 request at all.
        clientFixture f;
        auto r = f.client.Scan("sixteen-bytes-xx", 1, std::chrono::seconds(1));
        ASSERT_FALSE(r.ok());
        EXPECT_THAT(r.error().Message(), HasSubstr("bringing up sixteen-bytes-xx: "));
        // The errno sits in the wrapped cause, not in the outer error. The null check turns a
        // missing cause into a failed comparison instead of a crash.
        EXPECT_EQ(r.error().Cause() != nullptr ? r.error().Cause()->Errno() : 0, EINVAL);
        EXPECT_TRUE(f.kernel.Requests().empty());
    }
}

// With no scan group there is no completion event to wait for, so the client pauses for a fixed
// time before the dump, even though the caller allows ten seconds. Only the lower bound is
// checked, since a loaded machine may take longer. An empty dump is a success with no networks.
TEST(Scan, WithoutTheScanGroupWaitsTwoSeconds) {
    clientFixture f(false, false);
    f.kernel.Ack(1);
    f.kernel.Reply(2, {}, true);
    f.kernel.Done(2);
    const auto start = std::chrono::steady_clock::now();
    auto nets = f.client.Scan("lo", 1, std::chrono::seconds(10));
    ASSERT_TRUE(nets.ok()) << nets.error().Message();
    EXPECT_TRUE(nets->empty());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(WaitConnected, OnlyARejectionFails) {
    {
        // Without the MLME group the connect result cannot be heard, so the call reports success
        // instead of failing a connection it knows nothing about.
        clientFixture f(true, false);
        EXPECT_TRUE(f.client.WaitConnected(std::chrono::seconds(10)).ok());
    }
    struct waitCase {
        std::vector<std::pair<uint8_t, uint16_t>> events;  // command, status
        std::string want;                                  // empty: success
    };
    // Status 0 on command 46 is success. In the second case event 34 is skipped despite its status
    // 0, and the 17 on the following 46 decides. With no event the timeout passes, which also
    // counts as success.
    const waitCase cases[] = {
        {{{46, 0}}, ""},
        {{{34, 0}, {46, 17}}, "802.11 connect rejected by AP (status 17)"},
        {{}, ""},
    };
    for (const auto& c : cases) {
        clientFixture f;
        for (const auto& [cmd, status] : c.events) {
            std::string code;
            FakeKernel::put(code, status);
            f.kernel.Event(cmd, {{72, code}});
        }
        auto r = f.client.WaitConnected(std::chrono::milliseconds(100));
        if (c.want.empty()) {
            EXPECT_TRUE(r.ok()) << r.error().Message();
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().Message(), c.want);
        }
    }
}

TEST(Decoders, SecurityLabels) {
    const std::string base(RSNIEForCCMPPSK);
    // Builds an RSN element with `pairwise` cipher suites. The counts are two bytes, low byte
    // first. The length byte stays 0, so the decoders have to go by the string's size. One
    // key-management suite is written whatever `akmCount` says: 0 leaves bytes that must be
    // ignored, and 2 needs the caller to append the second.
    auto withAKM = [](int pairwise, int akmCount, uint8_t akm) {
        std::string e("\x30\x00\x01\x00\x00\x0f\xac\x04", 8);
        e += static_cast<char>(pairwise);
        e += '\0';
        for (int i = 0; i < pairwise; ++i) e += std::string("\x00\x0f\xac\x04", 4);
        e += static_cast<char>(akmCount);
        e += '\0';
        e += std::string("\x00\x0f\xac", 3);
        e += static_cast<char>(akm);
        return e;
    };
    struct secCase {
        std::string rsn, want;
    };
    // A count of 0, an unlisted suite such as 3, or an element that ends early all fall back to
    // plain "WPA2"; an empty string or a first byte other than 0x30 gives "Open". In the last case
    // 20 bytes remain after the pairwise count, while 40 suites would need 160.
    const secCase cases[] = {
        {base, "WPA2 Personal"},
        {withAKM(2, 1, 8), "WPA3 Personal"},
        {withAKM(1, 0, 2), "WPA2"},
        {"", "Open"},
        {withAKM(1, 1, 3), "WPA2"},
        {withAKM(1, 1, 1), "WPA2 Enterprise"},
        {withAKM(1, 1, 12), "WPA3 Enterprise"},
        {withAKM(1, 1, 6), "WPA2 Personal"},
        {std::string("\x30\x14\x01\x00", 4), "WPA2"},
        {std::string("\xdd\x14\x01\x00\x00", 5), "Open"},
        {withAKM(40, 1, 2).substr(0, 30), "WPA2"},  // the pairwise list runs past the end
    };
    for (const auto& c : cases) EXPECT_EQ(securityFromRSN(c.rsn), c.want) << base::HexEncode(c.rsn);

    // The SSID comes back as its body alone, the RSN element with its id and length bytes, as the
    // decoders above expect it.
    EXPECT_EQ(extractSSID(std::string("\x00\x03net\x30\x02\x01\x00", 9)), "net");
    EXPECT_EQ(extractRSN(std::string("\x00\x03net\x30\x02\x01\x00", 9)),
              std::string("\x30\x02\x01\x00", 4));
    EXPECT_EQ(extractSSID(std::string("\x00\x09net", 5)), "");  // truncated
    // The element claims 9 bytes with 1 left, so nothing is returned rather than a partial
    // element.
    EXPECT_EQ(extractRSN(std::string("\x00\x01n\x30\x09\x01", 6)), "");
    EXPECT_EQ(macString("\x02\x00\xab\x00\x01\xff"s), "02:00:ab:00:01:ff");

    // Pre-shared-key authentication anywhere in the list; WPA3-only and open networks lack it.
    EXPECT_TRUE(offersPSK(base));
    EXPECT_FALSE(offersPSK(withAKM(1, 1, 8)));
    EXPECT_FALSE(offersPSK(""));
    EXPECT_FALSE(offersPSK(withAKM(1, 0, 2)));
    // The count is 2 and suite 8 comes first, so finding suite 2 means reading the whole list.
    // Cutting the last byte leaves 3 of the second suite's 4 bytes, and it no longer counts.
    std::string transition = withAKM(1, 2, 8) + std::string("\x00\x0f\xac\x02", 4);
    EXPECT_TRUE(offersPSK(transition));
    EXPECT_FALSE(offersPSK(transition.substr(0, transition.size() - 1)));
}

TEST(Decoders, RatesStationsSurveysAndRegulatory) {
    StationStats ht;
    // Rates come in units of 100 kbit/s: 1300 is 130 Mbps. In 802.11n the index also encodes the
    // streams, eight indexes to each, so MCS 15 means 15 / 8 + 1 = 2 streams.
    parseRateInfo(netlink::ParseAttrs(encodeAttrs({AttrU32(5, 1300), AttrU8(2, 15)})), ht);
    EXPECT_EQ(ht.PHYMode, "802.11n");
    EXPECT_EQ(ht.MCS, 15);
    EXPECT_EQ(ht.NSS, 2);
    EXPECT_DOUBLE_EQ(ht.TxMbps, 130);
    StationStats legacy;
    // A rate without any MCS attribute sets only the speed; the other fields keep their defaults,
    // with -1 for the MCS.
    parseRateInfo(netlink::ParseAttrs(encodeAttrs({AttrU32(5, 540)})), legacy);
    EXPECT_DOUBLE_EQ(legacy.TxMbps, 54);
    EXPECT_EQ(legacy.MCS, -1);
    EXPECT_EQ(legacy.NSS, 0);
    EXPECT_EQ(legacy.PHYMode, "");

    {
        clientFixture f;
        const std::string tx = encodeAttrs({AttrU32(5, 8667), AttrU8(6, 9), AttrU8(7, 2)});
        const std::string rx = encodeAttrs({AttrU32(5, 1300), AttrU8(2, 7)});
        // The signal is a signed byte: 0xd8 is 216 - 256 = -40 dBm. Both directions carry an MCS,
        // but mode, MCS and streams are expected from the transmit map (8); the receive map (14)
        // gives only its speed.
        f.kernel.Reply(1, {{17, {{21, encodeAttrs({AttrU8(7, 0xd8), {8, tx}, {14, rx}})}}}});
        auto [stats, err] = f.client.StationInfo(3, "\x02\x00\x00\x00\x01\x00"s);
        EXPECT_FALSE(err);
        EXPECT_EQ(stats.SignalDBm, -40);
        EXPECT_DOUBLE_EQ(stats.TxMbps, 866.7);
        EXPECT_DOUBLE_EQ(stats.RxMbps, 130);
        EXPECT_EQ(stats.PHYMode, "802.11ac");
        EXPECT_EQ(stats.MCS, 9);
        EXPECT_EQ(stats.NSS, 2);
        auto sent = f.kernel.Requests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_THAT(types(sent[0]), ElementsAre(3, 6));
        EXPECT_EQ(sent[0].flags, 0x0005);
    }
    {
        clientFixture f;
        f.kernel.Error(1, -19);
        auto [stats, err] = f.client.StationInfo(3, "");
        ASSERT_TRUE(err);
        EXPECT_EQ(err->Message(), "GET_STATION: netlink: NLMSG_ERROR errno=19");
        EXPECT_EQ(stats.MCS, -1);
        auto sent = f.kernel.Requests();
        ASSERT_EQ(sent.size(), 1u);
        // Without a station address the request becomes a dump, where the 6-byte address above
        // made it a single query.
        EXPECT_EQ(sent[0].flags, 0x0301);
    }

    // One channel's survey: attribute 5 is the busy time, 4 the active time, and the empty
    // attribute 3 marks the channel in use by its mere presence. The noise is a signed byte, like
    // the station's signal.
    auto survey = [](uint64_t busy, uint64_t active, bool inUse) {
        std::string b, a;
        FakeKernel::put(b, busy);
        FakeKernel::put(a, active);
        std::vector<Attr> attrs = {
            AttrU32(1, 2412), AttrU8(2, static_cast<uint8_t>(-95)), {5, b}, {4, a}};
        if (inUse) attrs.push_back({3, ""});
        return netlink::ParseAttrs(encodeAttrs(attrs));
    };
    // Busy share is 30 * 100 / 120 = 25. The first entry would give 50, so a wrong pick shows. An
    // active time of 0 yields -1 instead of a division by zero, and with no channel in use all
    // fields keep their defaults.
    SurveyResult quarter = surveyInUse({survey(1, 2, false), survey(30, 120, true)});
    EXPECT_EQ(quarter.FreqMHz, 2412u);
    EXPECT_TRUE(quarter.HaveNoise);
    EXPECT_EQ(quarter.NoiseDBm, -95);
    EXPECT_EQ(quarter.BusyPct, 25);
    EXPECT_EQ(surveyInUse({survey(30, 0, true)}).BusyPct, -1);
    SurveyResult none = surveyInUse({survey(30, 120, false)});
    EXPECT_EQ(none.FreqMHz, 0u);
    EXPECT_FALSE(none.HaveNoise);
    EXPECT_EQ(none.BusyPct, -1);
    {
        clientFixture f;
        // Survey has no way to return an error, so a failed request looks the same as no data.
        f.kernel.Error(1, -95);
        SurveyResult failed = f.client.Survey(2);
        EXPECT_EQ(failed.BusyPct, -1);
        EXPECT_EQ(failed.FreqMHz, 0u);
    }
    {
        clientFixture f;
        // The two messages are merged field by field: "00" in the second leaves "DE" standing, but
        // its region 1, which is FCC, replaces the 2 of the first.
        f.kernel.Reply(1, {{31, {netlink::AttrString(33, "DE"), AttrU8(146, 2)}},
                           {31, {netlink::AttrString(33, "00"), AttrU8(146, 1)}}});
        RegDomain reg = f.client.RegInfo();
        EXPECT_EQ(reg.Country, "DE");  // "00" is no country
        EXPECT_EQ(reg.DFSRegion, "FCC");
    }
    {
        clientFixture f;
        f.kernel.Error(1, -1);
        RegDomain reg = f.client.RegInfo();
        EXPECT_EQ(reg.Country, "");
        EXPECT_EQ(reg.DFSRegion, "");
    }
}

TEST(PowerSave, StateAndLowLatency) {
    {
        clientFixture f;
        f.kernel.Reply(1, {{62, {AttrU32(93, 1)}}});
        // The second reply carries the state in one byte instead of four; that is an error, not
        // "off".
        f.kernel.Reply(2, {{62, {AttrU8(93, 1)}}});
        auto on = f.client.PowerSave(5);
        ASSERT_TRUE(on.ok()) << on.error().Message();
        EXPECT_TRUE(*on);
        auto short_ = f.client.PowerSave(5);
        ASSERT_FALSE(short_.ok());
        EXPECT_EQ(short_.error().Message(), "GET_POWER_SAVE(ifindex=5): no state in reply");
    }
    struct envCase {
        const char* value;  // null: unset
        bool sends;
    };
    // Only the exact string "1" keeps power saving: "10" rules out a prefix match, and unset and
    // empty are tried separately.
    const envCase cases[] = {{"1", false}, {"10", true}, {"0", true}, {nullptr, true}, {"", true}};
    for (const auto& c : cases) {
        if (c.value != nullptr)
            ::setenv("ZELKO_WIFI_POWERSAVE", c.value, 1);
        else
            ::unsetenv("ZELKO_WIFI_POWERSAVE");
        clientFixture f;
        // Queued even for the case that sends nothing, where it is simply left over.
        f.kernel.Ack(1);
        EXPECT_TRUE(f.client.LowLatency(5).ok());
        auto sent = f.kernel.Requests();
        ASSERT_EQ(sent.size(), c.sends ? 1u : 0u) << (c.value ? c.value : "unset");
        if (c.sends) {
            EXPECT_EQ(sent[0].cmd, 61);
            EXPECT_EQ(*sent[0].attr(93), u32(0));
        }
    }
    ::unsetenv("ZELKO_WIFI_POWERSAVE");
}

TEST(Lists, InterfacesAndCiphers) {
    clientFixture f;
    // The entry without an index is dropped, since later requests address an interface by index.
    // In the last entry attribute 1 has one byte instead of four, so only that field falls back to
    // 0 and the interface stays in the list.
    f.kernel.Reply(1,
                   {{7,
                     {AttrU32(3, 4),
                      netlink::AttrString(4, "wlan0"),
                      AttrU32(1, 0),
                      AttrU32(5, 2),
                      {52, "home"}}},
                    {7, {netlink::AttrString(4, "no-index")}},
                    {7, {AttrU32(3, 5), netlink::AttrString(4, "wlan1"), AttrU8(1, 1)}}},
                   true);
    f.kernel.Done(1);
    // Attribute 57 packs 32-bit suites back to back: the first payload is 4 + 4 + 2 bytes, which
    // gives two suites and drops "xy". The lists of all messages are joined in order. This is
    // request 2, so ListInterfaces has to be called before Capabilities.
    f.kernel.Reply(
        2, {{3, {{57, u32(0x000FAC04) + u32(0x000FAC02) + "xy"}}}, {3, {{57, u32(0x000FAC08)}}}},
        true);
    f.kernel.Done(2);
    auto ifaces = f.client.ListInterfaces();
    ASSERT_TRUE(ifaces.ok()) << ifaces.error().Message();
    ASSERT_EQ(ifaces->size(), 2u);
    EXPECT_EQ((*ifaces)[0].Name, "wlan0");
    EXPECT_EQ((*ifaces)[0].IfType, 2u);
    EXPECT_EQ((*ifaces)[0].SSID, "home");
    EXPECT_EQ((*ifaces)[1].Index, 5);
    EXPECT_EQ((*ifaces)[1].Wiphy, 0u);  // too short to read
    auto ciphers = f.client.Capabilities(0);
    ASSERT_TRUE(ciphers.ok()) << ciphers.error().Message();
    EXPECT_THAT(*ciphers, ElementsAre(0x000FAC04u, 0x000FAC02u, 0x000FAC08u));
}

// Depends on the host: where Open succeeds the test is skipped, and elsewhere it checks that the
// error hints at the kernel modules.
TEST(Open, WithoutTheFamilyNamesTheMissingModules) {
    auto c = Client::Open();
    if (c.ok()) GTEST_SKIP() << "this kernel has nl80211";
    EXPECT_THAT(c.error().Message(),
                HasSubstr("(no nl80211 \u2014 CFG80211/MAC80211 not loaded?)"));
}

}  // namespace
}  // namespace zelko::nl80211
