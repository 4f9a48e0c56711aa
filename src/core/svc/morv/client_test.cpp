/*
 * Drives the typed client against in-process stores and compares the text form of each outcome.
 * The cases share one store and are listed in the order they must run, since each expects the
 * state the one before left: stopped, started, scrubbed and listed while empty, stopped again. A
 * second store exists only to show how a refused start reaches the client.
 */
#include "core/svc/morv/client.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/svc/morv/morv.h"
#include "core/svc/svc_testing.h"

namespace zelko::svc {
namespace {

using Case = testing::ClientCase<MorvClient>;
using testing::Outcome;

std::string running(const MorvStatus& st) {
    return st.Running ? "running" : "stopped";
}

// A start, a scrub and a stop through the client, against a store over a scratch folder;
// a store whose address cannot be listened on refuses its start.
TEST(MorvClientTest, AgainstTheStore) {
    char tmpl[] = "/tmp/morv_client_test.XXXXXX";
    const std::string root = ::mkdtemp(tmpl);
    MorvOptions good, bad;
    // Port 0 lets the system pick a free port, so the test does not collide with a store already
    // running.
    good.listen = "127.0.0.1:0";
    // 65535 is the highest TCP port, so this start has to fail.
    bad.listen = "127.0.0.1:99999";
    std::unique_ptr<Morv> store = NewMorv(objstore::NewFS(root + "/a"), good);
    std::unique_ptr<Morv> unlistened = NewMorv(objstore::NewFS(root + "/b"), bad);
    DirectCaller refusing(*unlistened);
    const std::vector<Case> cases = {
        {[](MorvClient& c) { return Outcome(c.Status(), running); }, "stopped"},
        {[](MorvClient& c) { return Outcome(c.Start(), running); }, "running"},
        {[](MorvClient& c) {
             return Outcome(c.Scrub(), [](const objstore::ScrubReport& r) {
                 return std::to_string(r.Checked) + " checked";
             });
         },
         "0 checked"},
        {[](MorvClient& c) {
             return Outcome(c.AsOf(1), [](const std::vector<MorvObject>& all) {
                 return std::to_string(all.size()) + " objects";
             });
         },
         "0 objects"},
        {[](MorvClient& c) { return Outcome(c.Stop(), running); }, "stopped"},
    };
    testing::RunClientCases(*store, cases);
    EXPECT_EQ(
        Outcome(MorvClient(refusing).Start()),
        "refused: morv: net: listen tcp 127.0.0.1:99999: address 127.0.0.1:99999: invalid port");
    // Both stores go before the folder they work in is deleted.
    store.reset();
    unlistened.reset();
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace zelko::svc
