/*
 * Runs PullImage against a local HTTPS server that plays both the token endpoint and the registry.
 * Each test builds real layer archives, registers them and their manifests under request targets,
 * pulls, and then looks at the resulting tree, the progress lines and the requests the server saw.
 * Documents are registered under the fixed prefix "/v2/REPO/", and answer maps the current
 * repository name onto it. The last archive built stays on disk under one fixed name, so a test
 * that wants its bytes must read them before it builds another.
 */
#include "platform/container/pull.h"

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/file.h"
#include "base/fmt.h"
#include "base/http_testing.h"
#include "base/testing.h"
#include "base/thread_annotations.h"
#include "platform/container/container_testing.h"

namespace zelko::container {
namespace {

namespace fs = std::filesystem;
using base::http::testing::Reply;
using base::http::testing::ServedRequest;
using base::http::testing::TestCA;
using base::http::testing::TestServer;
using ::testing::Contains;
using ::testing::ElementsAre;
using testing::file;
using ::testing::Not;
using ::testing::Pair;

// Computes the digest from the bytes themselves, so expected values don't come from the code under
// test.
std::string digestOf(std::string_view bytes) {
    const auto sum = base::crypto::Sha256(bytes);
    return "sha256:" + base::HexEncode(std::span<const uint8_t>(sum.data(), sum.size()));
}

// One HTTPS server plays the token endpoint and the registry; the test sets its documents.
class PullTest : public ::testing::Test {
  protected:
    PullTest()
        : server_([this](const ServedRequest& r) { return answer(r); },
                  ca_.Issue("DNS:localhost,IP:127.0.0.1")) {
        // Process id and counter together give each fixture a directory of its own, also when
        // several test processes run at once.
        base_ = fs::temp_directory_path() /
                ("zelko-pull-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        fs::remove_all(base_);
        fs::create_directories(base_);
        store_ = (base_ / "store").string();
        registry_.tokenURL = server_.BaseURL() + "/token";
        registry_.service = "test.registry";
        registry_.apiBase = server_.BaseURL();
        // Makes the client accept the certificate of the test's own authority.
        registry_.http.caPem = ca_.CertPem();
        registry_.http.timeout = std::chrono::seconds(20);
        // Both fields are present with different values, so a test that sees "Bearer tok" also
        // shows that "token" is preferred.
        setToken(R"({"token":"tok","access_token":"other"})");
    }
    ~PullTest() override { fs::remove_all(base_); }

    // A gzip-compressed layer of `members`, served under its digest; gives the descriptor.
    std::string layer(const std::vector<testing::Member>& members, bool gz = true,
                      std::string extra = "") {
        // One path for every layer: a later call replaces the archive of the call before.
        const std::string path = (base_ / "layer").string();
        EXPECT_THAT(testing::BuildLayer(path, members, gz), base::testing::IsOk());
        const std::string bytes = base::ReadFile(path).value();
        const std::string digest = digestOf(bytes);
        // `extra` is sent after the archive but left out of both digest and size, which describe
        // `bytes` alone.
        serve("/v2/REPO/blobs/" + digest, bytes + extra);
        return base::Sprintf(R"({"mediaType":"application/vnd.oci.image.layer.v1.tar+gzip",)"
                             R"("digest":"%s","size":%d})",
                             digest, bytes.size());
    }
    // The config digest is a dummy: a pull never requests the config, and the request counts below
    // would show it if it did.
    static std::string manifest(const std::vector<std::string>& layers) {
        std::string list;
        for (const std::string& l : layers) list += (list.empty() ? "" : ",") + l;
        return R"({"schemaVersion":2,"mediaType":"application/vnd.oci.image.manifest.v1+json",)"
               R"("config":{"digest":"sha256:00","size":2},"layers":[)" +
               list + "]}";
    }
    // Serving a target again replaces its earlier reply, which is how a test changes what a tag
    // means between pulls.
    void serve(const std::string& target, std::string body, int status = 200) {
        base::MutexLock lock(mu_);
        Reply r;
        r.status = status;
        r.body = std::move(body);
        docs_[target] = std::move(r);
    }
    void redirect(const std::string& target, std::string location) {
        base::MutexLock lock(mu_);
        Reply r;
        // 307 is one of the five statuses the client follows.
        r.status = 307;
        r.headers = {{"Location", std::move(location)}};
        docs_[target] = std::move(r);
    }
    void setToken(std::string body, int status = 200) {
        base::MutexLock lock(mu_);
        tokenStatus_ = status;
        token_ = std::move(body);
    }
    void setRepo(std::string repo) {
        base::MutexLock lock(mu_);
        repo_ = std::move(repo);
    }
    std::vector<ServedRequest> requests() { return server_.Requests(); }

    // Clears the progress lines first, so lines_ describes the latest pull alone. requests(), by
    // contrast, keeps growing over the whole test.
    base::Result<void> pull(const std::string& ref) {
        lines_.clear();
        return PullImage(registry_, store_, ref,
                         [this](std::string_view l) { lines_.emplace_back(l); });
    }
    // What the images directory holds, deepest paths included.
    std::vector<std::string> images() {
        std::vector<std::string> out;
        // Before a first pull there may be no images directory, and iterating over a missing one
        // would throw.
        if (!fs::exists(store_ + "/images")) return out;
        for (const auto& e : fs::recursive_directory_iterator(store_ + "/images"))
            out.push_back(fs::relative(e.path(), store_ + "/images").string());
        // Directory iteration has no fixed order, so the paths are sorted to be comparable.
        std::sort(out.begin(), out.end());
        return out;
    }

    TestCA ca_;
    TestServer server_;
    fs::path base_;
    std::string store_;
    Registry registry_;
    std::vector<std::string> lines_;
    static inline int counter_ = 0;

  private:
    // Replies to one request: the token document for "/token?", otherwise whatever is registered
    // for the target, otherwise 404. The mutex is needed because the test thread is busy inside
    // the pull while the server answers.
    Reply answer(const ServedRequest& r) {
        base::MutexLock lock(mu_);
        Reply reply;
        if (r.target.starts_with("/token?")) {
            reply.status = tokenStatus_;
            reply.body = token_;
            return reply;
        }
        std::string target = r.target;
        // For "/v2/library/alpine/manifests/1" the part cut off is 4 + 14 + 1 = 19 characters,
        // which leaves "manifests/1" to follow "/v2/REPO/". A request for any other repository is
        // looked up unchanged and so normally ends in 404.
        if (const size_t at = target.find("/v2/" + repo_ + "/"); at == 0)
            target = "/v2/REPO/" + target.substr(4 + repo_.size() + 1);
        auto it = docs_.find(target);
        if (it == docs_.end()) {
            reply.status = 404;
            reply.body = R"({"errors":[{"code":"NOT_FOUND"}]})";
            return reply;
        }
        return it->second;
    }

    base::Mutex mu_;
    std::map<std::string, Reply> docs_ GUARDED_BY(mu_);
    std::string token_ GUARDED_BY(mu_);
    int tokenStatus_ GUARDED_BY(mu_) = 200;
    // The short name "alpine" is requested from the registry as "library/alpine".
    std::string repo_ GUARDED_BY(mu_) = "library/alpine";
};

// The full path of a pull: index, platform manifest, two layers. The second layer both overwrites
// and deletes something from the first, so the final tree is right only if they are applied in
// order.
TEST_F(PullTest, AnIndexPullsItsAmd64ImageLayerByLayer) {
    const std::string l1 =
        layer({file("etc/motd", "one"), file("etc/gone", "x"), file("bin/sh", "sh", 0755)});
    // ".wh.gone" is a whiteout: it deletes "gone" of the lower layer and must not appear as a file
    // itself.
    const std::string l2 = layer({file("etc/.wh.gone", ""), file("etc/motd", "two")});
    const std::string amd64 = manifest({l1, l2});
    // The arm64 entry stands first in the index, so taking the first entry would give a tree
    // without bin/sh and fail the checks below.
    const std::string arm64 = manifest({l2});
    serve("/v2/REPO/manifests/" + digestOf(amd64), amd64);
    serve("/v2/REPO/manifests/" + digestOf(arm64), arm64);
    serve("/v2/REPO/manifests/latest",
          R"({"mediaType":"application/vnd.oci.image.index.v1+json","manifests":[)"
          R"({"digest":")" +
              digestOf(arm64) +
              R"(","size":1,"platform":{"os":"linux","architecture":"arm64"}},)"
              R"({"digest":")" +
              digestOf(amd64) +
              R"(","size":1,"platform":{"os":"linux","architecture":"amd64","variant":"v3"}}]})");

    ASSERT_THAT(pull("alpine"), base::testing::IsOk());
    const std::string image = store_ + "/images/alpine/latest";
    EXPECT_EQ(base::ReadFile(image + "/etc/motd").value(), "two");
    EXPECT_FALSE(fs::exists(image + "/etc/gone"));
    EXPECT_EQ(base::ReadFile(image + "/bin/sh").value(), "sh");
    // No partial directory and no temporary blob are left.
    EXPECT_EQ(images(), (std::vector<std::string>{"alpine", "alpine/latest", "alpine/latest/bin",
                                                  "alpine/latest/bin/sh", "alpine/latest/etc",
                                                  "alpine/latest/etc/motd"}));
    // One line for the manifest, one for each of the two layers, and "done".
    ASSERT_EQ(lines_.size(), 4u);
    EXPECT_EQ(lines_[0], "resolving manifest…");
    EXPECT_THAT(lines_[1], ::testing::MatchesRegex(R"(layer 1/2 [0-9a-f]{12} \([0-9]+ KB\))"));
    EXPECT_EQ(lines_[3], "done");

    const auto seen = requests();
    // Token, index, amd64 manifest and two blobs. The count also shows that neither the arm64
    // manifest nor the config was fetched.
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].target,
              "/token?service=test.registry&scope=repository:library%2Falpine:pull");
    // The token is requested anonymously.
    EXPECT_THAT(seen[0].headers, Not(Contains(Pair("Authorization", ::testing::_))));
    EXPECT_EQ(seen[1].target, "/v2/library/alpine/manifests/latest");
    EXPECT_EQ(seen[2].target, "/v2/library/alpine/manifests/" + digestOf(amd64));
    for (size_t i = 1; i < 5; ++i)
        EXPECT_THAT(seen[i].headers, Contains(Pair("Authorization", "Bearer tok")));
    // The whole header is compared, so a change to the accepted media types or their order fails
    // here.
    EXPECT_THAT(seen[1].headers,
                Contains(Pair("Accept",
                              "application/vnd.docker.distribution.manifest.list.v2+json, "
                              "application/vnd.docker.distribution.manifest.v2+json, "
                              "application/vnd.oci.image.index.v1+json, "
                              "application/vnd.oci.image.manifest.v1+json")));
    // The blob request carries the token but no Accept header.
    EXPECT_THAT(seen[3].headers, Not(Contains(Pair("Accept", ::testing::_))));
}

TEST_F(PullTest, TokensNamesAndPlainManifests) {
    // Only "access_token"; a plain manifest is used with no second fetch; library/redis keeps
    // its name in the path.
    setToken(R"({"access_token":"acc"})");
    setRepo("library/redis");
    const std::string l = layer({file("data", "d")});
    serve("/v2/REPO/manifests/7", manifest({l}));
    ASSERT_THAT(pull("library/redis:7"), base::testing::IsOk());
    EXPECT_TRUE(fs::exists(store_ + "/images/library/redis/7/data"));
    auto seen = requests();
    // Token, manifest and blob: a manifest without an index needs no second manifest request.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_THAT(seen[1].headers, Contains(Pair("Authorization", "Bearer acc")));

    // redis:7 comes from the same repository into a directory of its own; neither token
    // field gives "Bearer " alone.
    setToken(R"({"other":1})");
    // The same repository is asked for as before, yet the store path follows the name as the user
    // wrote it.
    ASSERT_THAT(pull("redis:7"), base::testing::IsOk());
    EXPECT_TRUE(fs::exists(store_ + "/images/redis/7/data"));
    seen = requests();
    // HTTP drops the white space at the end of a field value: the server reads "Bearer".
    EXPECT_THAT(seen.back().headers, Contains(Pair("Authorization", "Bearer")));
}

// Every failing pull must leave the images directory as one good pull of alpine:1 left it. The
// cases share one server and one store, so documents registered by a case remain for those after
// it.
TEST_F(PullTest, FailuresLeaveNoNewFilesAndKeepTheEarlierImage) {
    const std::string good = layer({file("version", "1")});
    serve("/v2/REPO/manifests/1", manifest({good}));
    ASSERT_THAT(pull("alpine:1"), base::testing::IsOk());
    const std::vector<std::string> before = images();

    // A layer whose bytes do not match its digest.
    const std::string real = layer({file("version", "2")});
    std::string forged = real;
    // Index of the first hex digit, just past the seven characters of "sha256:".
    const size_t at = forged.find("sha256:") + 7;
    const std::string wrongDigest = "sha256:" + std::string(64, 'a');
    // Swaps the whole digest, 7 + 64 = 71 characters, and keeps the true size, so the download
    // itself succeeds and the digest check is what fails.
    forged.replace(at - 7, 71, wrongDigest);
    {
        // Has to come before the next layer() call, which overwrites this archive.
        const std::string bytes = base::ReadFile((base_ / "layer").string()).value();
        serve("/v2/REPO/blobs/" + wrongDigest, bytes);
    }
    // An uncompressed tar served under its true digest: it passes the digest check and is refused
    // at the gzip header.
    const std::string plainTar = layer({file("x")}, false);
    // Five digits, because a mismatch message keeps twelve characters of which "sha256:" takes
    // seven. The layer prefix in the next line shows twelve digits without that prefix.
    const std::string gotDigest = real.substr(at, 5);
    const std::string shortPlain = plainTar.substr(plainTar.find("sha256:") + 7, 12);
    const std::string pointsNowhere = manifest({});

    struct Case {
        std::string what, ref, err;
        std::function<void()> setUp;
    };
    const std::vector<Case> cases = {
        {"digest mismatch", "alpine:1",
         "layer aaaaaaaaaaaa: digest mismatch: got sha256:" + gotDigest + " want sha256:aaaaa",
         [&] {
             // The good layer comes first, so the partial directory already holds files when the
             // second layer fails and must still be gone afterwards.
             serve("/v2/REPO/manifests/1", manifest({good, forged}));
         }},
        {"uncompressed layer", "alpine:1", "layer " + shortPlain + ": gzip: invalid header",
         [&] { serve("/v2/REPO/manifests/1", manifest({plainTar})); }},
        {"missing blob", "alpine:1", "layer 000000000000: blob status 404",
         [&] {
             // No reply is registered for this digest, so the server answers the blob request with
             // 404.
             serve("/v2/REPO/manifests/1",
                   manifest({R"({"digest":"sha256:)" + std::string(64, '0') + R"(","size":10})"}));
         }},
        {"manifest 404", "alpine:2", "manifest: status 404", [] {}},
        {"no layers", "alpine:1", "manifest has no layers",
         [&] { serve("/v2/REPO/manifests/1", pointsNowhere); }},
        {"no amd64", "alpine:1", "no linux/amd64 image in alpine:1",
         [&] {
             // Each entry matches one half of the wanted platform, so a check of the system or the
             // architecture alone would pick one.
             serve(
                 "/v2/REPO/manifests/1",
                 R"({"manifests":[{"digest":"sha256:1","platform":{"os":"linux","architecture":"arm64"}},)"
                 R"({"digest":"sha256:2","platform":{"os":"windows","architecture":"amd64"}}]})");
         }},
        {"platform manifest digest", "alpine:1",
         "platform manifest: digest mismatch: got sha256:" +
             digestOf(manifest({good})).substr(7, 5) + " want sha256:bbbbb",
         [&] {
             // A valid manifest under a digest that is not its own; the pull has to stop before it
             // uses the layers listed there.
             serve("/v2/REPO/manifests/sha256:" + std::string(64, 'b'), manifest({good}));
             serve("/v2/REPO/manifests/1",
                   R"({"manifests":[{"digest":"sha256:)" + std::string(64, 'b') +
                       R"(","platform":{"os":"linux","architecture":"amd64"}}]})");
         }},
        {"token refused", "alpine:1", "auth: token status 401", [&] { setToken("{}", 401); }},
        {"token not JSON", "alpine:1", "auth: ", [&] { setToken("<html>"); }},
        {"hostile reference", "../../etc:x", "invalid reference \"../../etc:x\": ", [] {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Run just before the pull and not when the table is built, because most cases redefine
        // the same tag.
        c.setUp();
        auto r = pull(c.ref);
        ASSERT_FALSE(r.ok());
        // An expected text that ends in ": " is a prefix; what follows comes from a parser whose
        // wording is not fixed here.
        if (c.err.ends_with(": ")) {
            EXPECT_EQ(r.error().Message().substr(0, c.err.size()), c.err);
        } else {
            EXPECT_EQ(r.error().Message(), c.err);
        }
        // Compares paths, which also exposes a leftover ".partial" directory or temporary blob.
        EXPECT_EQ(images(), before);
        // Undoes the token cases, so that the next case can get past authentication.
        setToken(R"({"token":"tok"})");
    }
    // The path list would look the same if the file had been replaced by version "2", so the
    // content is checked as well.
    EXPECT_EQ(base::ReadFile(store_ + "/images/alpine/1/version").value(), "1");
}

// Two redirects in a row, one within the host and one to another host name, show at which hop the
// token is dropped.
TEST_F(PullTest, RedirectsAreFollowedAndTheTokenStaysWithItsHost) {
    const std::string l = layer({file("moved", "m")});
    // The served digest is cut out of the descriptor text: "sha256:" and 64 digits are 71
    // characters.
    const std::string digest = l.substr(l.find("sha256:"), 71);
    const std::string blob = base::ReadFile((base_ / "layer").string()).value();
    serve("/v2/REPO/manifests/latest", manifest({l}));
    // The blob moves to a relative path on the same host, then to another host name.
    redirect("/v2/REPO/blobs/" + digest, "/cdn/first");
    // The same server under another host name, which is enough for the client to treat it as a
    // different host.
    redirect("/cdn/first", server_.BaseURL("localhost") + "/cdn/second");
    serve("/cdn/second", blob);
    ASSERT_THAT(pull("alpine"), base::testing::IsOk());
    EXPECT_EQ(base::ReadFile(store_ + "/images/alpine/latest/moved").value(), "m");
    const auto seen = requests();
    // Token, manifest, the blob's registry address and the two redirect targets.
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[3].target, "/cdn/first");
    // Still the first host, so the token goes along.
    EXPECT_THAT(seen[3].headers, Contains(Pair("Authorization", "Bearer tok")));
    EXPECT_EQ(seen[4].target, "/cdn/second");
    // Proves that the last request really used the other name, without which the missing
    // Authorization header would show nothing.
    EXPECT_THAT(seen[4].headers,
                Contains(Pair("Host", "localhost:" + std::to_string(server_.Port()))));
    EXPECT_THAT(seen[4].headers, Not(Contains(Pair("Authorization", ::testing::_))));
}

TEST_F(PullTest, ABlobIsReadNoFurtherThanItsSize) {
    // The registry sends junk after the layer; the descriptor's size stops the read and the
    // digest of what was read decides.
    const std::string l = layer({file("ok", "fine")}, true, std::string(1 << 20, 'j'));
    // The layer is followed by 1 MiB of "j". Were those bytes hashed too, the digest would not
    // match and the pull would fail.
    serve("/v2/REPO/manifests/latest", manifest({l}));
    ASSERT_THAT(pull("alpine"), base::testing::IsOk());
    EXPECT_EQ(base::ReadFile(store_ + "/images/alpine/latest/ok").value(), "fine");
}

}  // namespace
}  // namespace zelko::container
