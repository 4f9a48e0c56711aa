/*
 * Exercises the fleet agent from its key files on disk up to the requests it sends, against real
 * temporary directories and local HTTP servers. Tables of cases cover the parsing and reply rules,
 * and one end-to-end test runs the agent as a task until it has reported several times. Signatures
 * are checked over bytes cut straight out of the sent JSON, as a receiver would do, not over a
 * fresh encoding. A fixed key pair makes device ids and signatures the same on each run.
 */
#include "platform/fleet/fleet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/file.h"
#include "base/http_testing.h"
#include "base/json.h"
#include "base/testing.h"

namespace zelko::fleet {
namespace {

namespace fs = std::filesystem;
using base::testing::HasError;
using base::testing::HasErrorText;
using base::testing::IsOk;
using ::testing::HasSubstr;
using ::testing::Not;

// A fresh directory that is deleted with its content when the object leaves scope. Paths from
// operator/ are plain strings, so they must not be used after that.
class TempDir {
  public:
    TempDir() {
        // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
        // string literal.
        char tmpl[] = "/tmp/fleet_test.XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path_); }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

  private:
    std::string path_;
};

// Masks off the file type bits, so a regular file's 0100600 compares equal to 0600. A file that
// can't be read gives 0, which matches neither mode expected of the key files.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

// Ed25519 derives the whole pair from the 32-byte seed, so each call returns the same identity and
// a test may call it again instead of sharing one.
Identity testIdentity() {
    auto pair = base::crypto::Ed25519FromSeed(std::string(32, '\x07'));
    return Identity{pair->private_key, pair->public_key};
}

// The heartbeat's bytes inside a signed record: everything between the key and the
// signature's key.
std::string embeddedHeartbeat(const std::string& signedJSON) {
    const std::string head = "{\"heartbeat\":";
    const std::string tail = ",\"signature\":\"";
    // The signature is the record's last key, so the search runs from the end. For
    // {"heartbeat":{"a":1},"signature":"x"} the result is {"a":1}, without decoding anything that
    // could change a byte.
    const size_t end = signedJSON.rfind(tail);
    if (!signedJSON.starts_with(head) || end == std::string::npos) return "";
    return signedJSON.substr(head.size(), end - head.size());
}

// Returns the raw signature bytes, or an empty string when a step fails. An Ed25519 signature is
// 64 bytes, so an empty one can't verify and the caller's check reports the failure.
std::string signatureOf(const std::string& signedJSON) {
    auto v = base::json::Parse(signedJSON);
    if (!v.ok()) return "";
    SignedHeartbeat sh;
    if (!base::json::Decode(*v, sh).ok()) return "";
    return base::Base64Decode(sh.Signature).value_or("");
}

// Gives the exact bytes on the wire, for cases that need their own status line.
base::http::testing::Reply rawReply(std::string raw) {
    base::http::testing::Reply r;
    r.raw = std::move(raw);
    return r;
}

// Leaves the status at the reply's default, which must be 200 for the success case of FleetCalls
// to pass.
base::http::testing::Reply okReply(std::string body) {
    base::http::testing::Reply r;
    r.body = std::move(body);
    return r;
}

TEST(FleetIdentity, WrittenWithItsModesAndReadBackFromThePrivateKeyAlone) {
    TempDir dir;
    const Identity id = testIdentity();
    ASSERT_THAT(WriteIdentity(dir / "fleet", id), IsOk());
    EXPECT_EQ(modeOf(dir / "fleet.key"), 0600u);
    EXPECT_EQ(modeOf(dir / "fleet.pub"), 0644u);
    EXPECT_EQ(base::ReadFile(dir / "fleet.key").value(), base::Base64Encode(id.Priv) + "\n");
    EXPECT_EQ(base::ReadFile(dir / "fleet.pub").value(), base::Base64Encode(id.Pub) + "\n");
    // Only the private key is read: without the public file the device keeps its id.
    fs::remove(dir / "fleet.pub");
    auto loaded = LoadIdentity(dir / "fleet");
    ASSERT_THAT(loaded, IsOk());
    EXPECT_EQ(loaded->Priv, id.Priv);
    EXPECT_EQ(loaded->Pub, id.Pub);
    EXPECT_EQ(DeviceID(loaded->Pub), DeviceID(id.Pub));
    // Sixteen hex digits are the first 8 of the digest's 32 bytes. The id depends on the public
    // key alone, so it survives as long as the private key file does.
    EXPECT_EQ(DeviceID(id.Pub), base::HexEncode(base::crypto::Sha256(id.Pub)).substr(0, 16));
}

TEST(FleetIdentity, MalformedKeyFilesAreRefused) {
    struct badKey {
        std::string content;
        std::string error;  // empty: any error
    };
    // The first two contents are valid base64 of the wrong length: 32 bytes, half a private key,
    // and 65, one too many. The empty file decodes to zero bytes and so meets the same length
    // check. The last fails earlier, in the decoder, whose message is not pinned here.
    const std::vector<badKey> cases = {
        {base::Base64Encode(std::string(32, 'k')) + "\n", "fleet: not an Ed25519 private key"},
        {base::Base64Encode(std::string(65, 'k')), "fleet: not an Ed25519 private key"},
        {"", "fleet: not an Ed25519 private key"},
        {"not base64 at all!\n", ""},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        ASSERT_THAT(base::WriteFile(dir / "fleet.key", c.content, 0600), IsOk());
        auto loaded = LoadIdentity(dir / "fleet");
        if (c.error.empty()) {
            EXPECT_FALSE(loaded.ok());
        } else {
            EXPECT_THAT(loaded, HasErrorText(c.error));
            EXPECT_THAT(loaded, HasError(base::ErrorCode::InvalidArgument));
        }
    }
    EXPECT_FALSE(LoadIdentity(dir / "missing").ok());
}

TEST(FleetHeartbeat, EncodesItsKeysInOrderAndSignsTheEmbeddedBytes) {
    Heartbeat hb;
    hb.DeviceID = "0123456789abcdef";
    hb.Hostname = "lab<1>&";
    hb.Version = "1.2.0.0 (quillmere · core)";
    hb.Channel = "quillmere";
    hb.Edition = "core";
    hb.UptimeSec = 42;
    hb.CrashFreeBoot = true;
    hb.Time = "2026-12-27T07:00:00.5Z";
    // Pins the wire format: keys in declared order, the characters <, > and & escaped, the middle
    // dot left as UTF-8. All health figures are zero or absent and drop out, yet the health key
    // itself stays, as an empty object.
    EXPECT_EQ(base::json::Marshal(hb).value(),
              "{\"device_id\":\"0123456789abcdef\",\"hostname\":\"lab\\u003c1\\u003e\\u0026\","
              "\"version\":\"1.2.0.0 (quillmere · core)\",\"channel\":\"quillmere\","
              "\"edition\":\"core\",\"uptime_sec\":42,\"crash_free_boot\":true,\"health\":{},"
              "\"time\":\"2026-12-27T07:00:00.5Z\"}");
    hb.Health.Morv = MorvHealth{7, 50.5, true};
    EXPECT_THAT(base::json::Marshal(hb).value(),
                HasSubstr("\"health\":{\"morv\":{\"objects\":7,\"disk_free_pct\":50.5,"
                          "\"durable_writes_ok\":true}},"));

    const Identity id = testIdentity();
    // The trailing underscore is needed because signed is a C++ keyword.
    auto signed_ = Sign(id, hb);
    ASSERT_THAT(signed_, IsOk());
    const std::string wire = base::json::Marshal(*signed_).value();
    // Sign covers the heartbeat's JSON on its own, so embedding it in the record must not alter a
    // byte; otherwise a receiver that cuts it out could not verify it.
    EXPECT_EQ(embeddedHeartbeat(wire), base::json::Marshal(hb).value());
    EXPECT_TRUE(base::crypto::Ed25519Verify(id.Pub, embeddedHeartbeat(wire), signatureOf(wire)));
    // Any other byte breaks it.
    hb.UptimeSec = 43;
    EXPECT_FALSE(
        base::crypto::Ed25519Verify(id.Pub, base::json::Marshal(hb).value(), signatureOf(wire)));

    EXPECT_THAT(Sign(Identity{"short", "x"}, hb),
                HasErrorText("fleet: not an Ed25519 private key"));
}

TEST(FleetCalls, RepliesOtherThanAFullOKAreErrors) {
    struct replyCase {
        base::http::testing::Reply reply;
        std::string error;  // empty: success
    };
    // Only 200 counts as success, so even 201 is an error. The 9-byte body "  made \n\n" is
    // trimmed to "made", and an empty body leaves the message ending in a colon and a space. A 200
    // with no body gets past the status check and fails in decoding.
    const std::vector<replyCase> cases = {
        {rawReply(
             "HTTP/1.1 201 Created\r\nContent-Length: 9\r\nConnection: close\r\n\r\n  made \n\n"),
         "fleet: 201 Created: made"},
        {rawReply("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"),
         "fleet: 404 Not Found: "},
        {okReply(""), "unexpected end of JSON input"},
        {okReply("{\"id\":\"d1\",\"ring\":2,\"health\":{}}"), ""},
    };
    for (const auto& c : cases) {
        // A new server for each case keeps its request list to this one call, so the count of 1
        // below also shows that a failed call is not repeated.
        base::http::testing::TestServer server([&](const auto&) { return c.reply; });
        Device d;
        auto r =
            internal::postInto(base::http::Client(), server.BaseURL() + "/fleet/enroll", "{}", d);
        if (c.error.empty()) {
            EXPECT_THAT(r, IsOk());
            EXPECT_EQ(d.ID, "d1");
            EXPECT_EQ(d.Ring, 2);
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_THAT(r.error().Message(), HasSubstr(c.error));
        }
        ASSERT_EQ(server.Requests().size(), 1u);
        EXPECT_EQ(server.Requests()[0].method, "POST");
        EXPECT_EQ(server.Requests()[0].target, "/fleet/enroll");
        EXPECT_EQ(server.Requests()[0].body, "{}");
    }
}

TEST(FleetAgent, EnrolsOnceThenSendsSignedHeartbeatsOnItsInterval) {
    base::http::testing::TestServer server([](const base::http::testing::ServedRequest& req) {
        base::http::testing::Reply r;
        // Enrolment is refused: heartbeats go all the same.
        if (req.target == "/fleet/enroll") {
            r.raw = "HTTP/1.1 201 Created\r\nContent-Length: 2\r\nConnection: close\r\n\r\nno";
        } else {
            r.body = "{\"id\":\"d\"}";
        }
        return r;
    });
    AgentConfig c;
    c.Endpoint = server.BaseURL();
    // The key "extra" is unknown to EnrollToken and is dropped in decoding, so the enrolment body
    // expected below lacks it. The nonce's angle brackets are sent on escaped.
    auto token = base::json::Unmarshal<SignedEnrollToken>(
        "{\"token\":{\"fleet\":\"lab\",\"extra\":1,\"nonce\":\"n<1>\",\"expires\":"
        "\"2027-01-01T00:00:00Z\"},\"signature\":\"c2ln\"}");
    ASSERT_THAT(token, IsOk());
    c.Token = *token;
    c.Identity = testIdentity();
    c.Interval = IntervalFrom("250ms");
    c.Hostname = "node-a";
    std::vector<std::string> logged;
    // The log callback runs on the agent's task while this test owns the vector, so both sides
    // take the mutex.
    base::Mutex mu;
    // The task's function refers to c, logged and mu, which must outlive it; declared earlier,
    // they are destroyed later. RunAgent takes its config by value, so c can still be read here.
    auto task = base::Task::Start("fleet-agent", [&](base::CancelToken& stop) {
        RunAgent(
            stop,
            [&](std::string_view line) {
                base::MutexLock lock(mu);
                logged.emplace_back(line);
            },
            c);
    });
    ASSERT_THAT(task, IsOk());
    // The first heartbeat goes at once, then one every 250 ms.
    for (int i = 0; i < 200 && server.Requests().size() < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    task->Stop();

    const auto reqs = server.Requests();
    ASSERT_GE(reqs.size(), 5u);
    EXPECT_EQ(reqs[0].target, "/fleet/enroll");
    EXPECT_EQ(reqs[0].body,
              "{\"token\":{\"token\":{\"fleet\":\"lab\",\"nonce\":\"n\\u003c1\\u003e\","
              "\"expires\":\"2027-01-01T00:00:00Z\"},\"signature\":\"c2ln\"},\"pubkey\":\"" +
                  base::Base64Encode(c.Identity.Pub) + "\"}");
    // Every request after the first must be a heartbeat, which shows that a refused enrolment is
    // not tried again.
    for (size_t i = 1; i < reqs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(reqs[i].target, "/fleet/heartbeat");
        const std::string hb = embeddedHeartbeat(reqs[i].body);
        EXPECT_TRUE(base::crypto::Ed25519Verify(c.Identity.Pub, hb, signatureOf(reqs[i].body)));
        EXPECT_THAT(hb, HasSubstr("{\"device_id\":\"" + DeviceID(c.Identity.Pub) +
                                  "\",\"hostname\":\"node-a\","));
        // No object store is configured: no figures of one.
        EXPECT_THAT(hb, Not(HasSubstr("morv")));
        // Nothing of the private key leaves the machine.
        EXPECT_THAT(reqs[i].body, Not(HasSubstr(base::Base64Encode(c.Identity.Priv))));
    }
    base::MutexLock lock(mu);
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged[0], "fleet-agent: enroll: fleet: 201 Created: no");
    // The refused enrolment is the one line expected; a failed report would have added another.
    EXPECT_EQ(logged.size(), 1u);
}

TEST(FleetAgent, IntervalSettings) {
    // A bare "90" has no unit and falls back to 60 seconds, as do zero, negative and unreadable
    // settings. Units add up: 1h30m is 90 minutes.
    const std::vector<std::pair<std::string, base::Duration>> cases = {
        {"", std::chrono::seconds(60)},      {"90", std::chrono::seconds(60)},
        {"-5s", std::chrono::seconds(60)},   {"0", std::chrono::seconds(60)},
        {"0s", std::chrono::seconds(60)},    {"5m", std::chrono::minutes(5)},
        {"1h30m", std::chrono::minutes(90)}, {"250ms", std::chrono::milliseconds(250)},
        {"fast", std::chrono::seconds(60)},
    };
    for (const auto& [setting, want] : cases) EXPECT_EQ(IntervalFrom(setting), want) << setting;
}

TEST(FleetProbes, CrashFreeBootReadsTheTaintAndPstore) {
    struct crashCase {
        std::string tainted;  // empty: no file
        std::vector<std::string> pstore;
        bool crashFree;
    };
    // The taint value is a set of bits: 4096 alone passes, but 4224, which is 4096 + 128, fails
    // because of the 128. A missing or unreadable value counts as no taint. In pstore a dmesg
    // record means a crash, while a console log alone does not.
    const std::vector<crashCase> cases = {
        {"0\n", {}, true},
        {"4096\n", {}, true},
        {"128\n", {}, false},
        {"4224\n", {}, false},
        {"", {}, true},
        {"junk", {}, true},
        {"0\n", {"console-ramoops-0"}, true},
        {"0\n", {"dmesg-ramoops-0"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tainted + ::testing::PrintToString(c.pstore));
        // Made anew inside the loop so that no file of an earlier case is left to sway this one.
        TempDir dir;
        if (!c.tainted.empty()) {
            ASSERT_THAT(base::WriteFile(dir / "tainted", c.tainted, 0644), IsOk());
        }
        fs::create_directory(dir / "pstore");
        for (const auto& name : c.pstore)
            ASSERT_THAT(base::WriteFile(dir / ("pstore/" + name), "x", 0644), IsOk());
        EXPECT_EQ(internal::crashFreeBoot(dir / "tainted", dir / "pstore"), c.crashFree);
    }
}

TEST(FleetProbes, ObjectStoreHealthFromItsStatusRecord) {
    struct statusCase {
        std::string json;
        bool ok;
        MorvHealth want;
    };
    // Durable writes are OK only when the store is running and rep_failed is 0; the third case has
    // no failures but is not running. The disk figure is 0 because the status record carries none.
    const std::vector<statusCase> cases = {
        {"{\"running\":true,\"objects\":12,\"rep_failed\":0,\"other\":1}", true, {12, 0, true}},
        {"{\"running\":true,\"objects\":3,\"rep_failed\":2}", true, {3, 0, false}},
        {"{\"running\":false,\"objects\":0,\"rep_failed\":0}", true, {0, 0, false}},
        {"<html>12 objects</html>", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto h = MorvHealthFromStatus(c.json);
        ASSERT_EQ(h.ok(), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(h->Objects, c.want.Objects);
        EXPECT_EQ(h->DurableWritesOK, c.want.DurableWritesOK);
    }

    // A probe that fails leaves the figures out; one that works carries them with the free
    // space of the data directory.
    base::http::testing::TestServer html(
        [](const auto&) { return okReply("<html>summary</html>"); });
    AgentConfig c;
    c.Identity = testIdentity();
    c.MorvURL = html.BaseURL() + "/";
    // The server answers with HTML, so the status can't be parsed; the heartbeat is still made,
    // just without these figures.
    EXPECT_FALSE(MakeHeartbeat(c).Health.Morv.has_value());
    // MorvURL still points at the HTML server, so the figures below can only come from this
    // function, which takes precedence. The record has no rep_failed, which counts as 0.
    c.MorvStatus = [] { return base::Result<std::string>("{\"running\":true,\"objects\":5}"); };
    c.DataDir = "/";
    const Heartbeat hb = MakeHeartbeat(c);
    ASSERT_TRUE(hb.Health.Morv.has_value());
    EXPECT_EQ(hb.Health.Morv->Objects, 5);
    EXPECT_TRUE(hb.Health.Morv->DurableWritesOK);
    // Free space depends on the machine, so only its range is checked. Zero is what an unknown
    // figure gives, as for the missing directory below.
    EXPECT_GT(hb.Health.Morv->DiskFreePct, 0);
    EXPECT_LE(hb.Health.Morv->DiskFreePct, 100);
    EXPECT_EQ(DiskFreePct("/no/such/dir"), 0);
}

}  // namespace
}  // namespace zelko::fleet
