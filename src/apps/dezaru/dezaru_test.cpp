#include "apps/dezaru/dezaru.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "core/svc/fshost/client.h"
#include "core/svc/fshost/fshost.h"
#include "core/svc/proto.h"
#include "desktop/deskenv/deskenv.h"

namespace zelko::dezaru {
namespace {

class KeyFile : public ::testing::Test {
  protected:
    void SetUp() override { deskenv::SetSvc(std::make_shared<svc::DirectCaller>(*host_)); }
    void TearDown() override { deskenv::SetSvc(nullptr); }

    std::unique_ptr<svc::FsHost> host_ = svc::NewFsHost();
};

TEST_F(KeyFile, ReadTrimmedOrTheFolderIsMadeForIt) {
    // No key file: an empty key, and the folder is there for the user to put one in.
    EXPECT_EQ(LoadKey(), "");
    auto dir = svc::FsClient(*deskenv::Svc()).Stat(kKeyDir);
    ASSERT_TRUE(dir.ok()) << dir.error().Message();
    EXPECT_TRUE(dir.value().IsDir);

    ASSERT_TRUE(host_->EnsureFile(kKeyFile, "  sk-test-123 \n\n").ok());
    EXPECT_EQ(LoadKey(), "sk-test-123");

    // Without a service caller nothing is read.
    deskenv::SetSvc(nullptr);
    EXPECT_EQ(LoadKey(), "");
}

TEST(Converse, BlankKeyFailsFirstAndNothingStreams) {
    struct Case {
        const char* key;
        const char* err;
    };
    const Case cases[] = {
        {"", "no API key"},
        {" \t\n", "no API key"},
        {"sk-test", "the model client is not available in this build"},
    };
    for (const Case& c : cases) {
        int pieces = 0;
        const Reply r = Converse(nullptr, c.key, "system", {{"user", "hi"}},
                                 [&](std::string_view) { pieces++; });
        ASSERT_TRUE(r.Err.has_value()) << c.key;
        EXPECT_EQ(r.Err->Message(), c.err) << c.key;
        EXPECT_EQ(r.Text, "");
        EXPECT_EQ(pieces, 0);
    }
}

}  // namespace
}  // namespace zelko::dezaru
