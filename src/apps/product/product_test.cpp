/*
 * Checks how a product ID is picked from an environment value, a kernel-style command line and a
 * default, which table row that ID selects, and how an ID is stored in and read back from a
 * "product" file. The selection cases pass plain strings to the internal functions, while Resolve
 * and Active are driven through the real ZELKO_PRODUCT variable, which a scope guard puts back.
 * The file tests share a per-process directory that is removed before and after each test.
 */
#include "apps/product/product.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "base/file.h"
#include "base/testing.h"

namespace zelko::product {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

TEST(ProductTest, Table) {
    // ElementsAre checks the order too, and the unknown-product message below prints the IDs in
    // this same order, so a new row changes both tests.
    EXPECT_THAT(IDs(), ElementsAre("base", "morv", "git", "lurrel"));
    EXPECT_EQ(Default(), "base");
    struct Row {
        std::string_view id, name, tagline;
        std::vector<std::string_view> autoStart;
        std::string_view face;
    };
    const Row want[] = {
        {"base", "Zelko", "the data appliance OS", {}, ""},
        {"morv", "Zelko Morv", "the object-store box", {"morv"}, "Zuzerir"},
        {"git", "Zelko Git", "the code-hosting box", {"gitd"}, "Zuzerir"},
        {"lurrel", "Zelko Lurrel", "the music box", {"morv"}, "Lurrel"},
    };
    for (const Row& r : want) {
        Selection s = internal::lookup(r.id);
        EXPECT_TRUE(s.known) << r.id;
        EXPECT_EQ(s.product.ID, r.id);
        EXPECT_EQ(s.product.Name, r.name);
        EXPECT_EQ(s.product.Tagline, r.tagline);
        EXPECT_EQ(s.product.AutoStart, r.autoStart) << r.id;
        EXPECT_EQ(s.product.FaceApp, r.face);
    }
}

TEST(ProductTest, Selection) {
    struct Case {
        std::string_view env, cmdline, def;
        std::string_view id;  // row selected
        bool known;
    };
    // A non-empty environment value beats the command line, and "Git" shows that an unknown one is
    // not replaced by the default: it gives the base row with known false. The first exact
    // "zelko.product=" word decides, so "zelko.product= zelko.product=morv" ends at the empty
    // value and falls to the default, lurrel. "zelko" is accepted as another name for base.
    const Case cases[] = {
        {"zelko", "", "base", "base", true},
        {"Git", "", "base", "base", false},
        {"git", "zelko.product=morv", "base", "git", true},
        {"", "quiet zelko.product=git splash", "base", "git", true},
        {"", "zelko.product= zelko.product=morv", "lurrel", "lurrel", true},
        {"", "zelko.product=", "morv", "morv", true},
        {"", "xzelko.product=git zelko.productx=git", "base", "base", true},
        {"", "zelko.product=zelko", "git", "base", true},
        {"", "zelko.product=pro", "base", "base", false},
        {"", "", "lurrel", "lurrel", true},
        {"", "", "zelko", "base", true},
        {"", "", "", "base", false},
        {"", "a\tzelko.product=git\n", "base", "git", true},
    };
    for (const Case& c : cases) {
        Selection s = internal::lookup(internal::resolveID(c.env, c.cmdline, c.def));
        EXPECT_EQ(s.product.ID, c.id) << c.env << " | " << c.cmdline << " | " << c.def;
        EXPECT_EQ(s.known, c.known) << c.env << " | " << c.cmdline << " | " << c.def;
    }
    // Only the first '=' ends the key, and resolveID hands the text on without checking it against
    // the table.
    EXPECT_EQ(internal::resolveID("", "zelko.product=a=b", "base"), "a=b");
}

class ScopedProductEnv {
  public:
    explicit ScopedProductEnv(const char* value) {
        // The old value is copied before setenv, which may overwrite the storage getenv points to;
        // an empty optional means the variable was unset.
        if (const char* old = std::getenv("ZELKO_PRODUCT")) old_ = old;
        ::setenv("ZELKO_PRODUCT", value, 1);
    }
    ~ScopedProductEnv() {
        if (old_)
            ::setenv("ZELKO_PRODUCT", old_->c_str(), 1);
        else
            ::unsetenv("ZELKO_PRODUCT");
    }

  private:
    std::optional<std::string> old_;
};

TEST(ProductTest, ResolveReadsTheEnvironment) {
    {
        ScopedProductEnv env("morv");
        Selection s = Resolve();
        EXPECT_EQ(s.product.ID, "morv");
        EXPECT_TRUE(s.known);
    }
    {
        ScopedProductEnv env("nope");
        Selection s = Resolve();
        EXPECT_FALSE(s.known);
        EXPECT_EQ(Active().ID, "base");
        EXPECT_EQ(Active().Name, "Zelko");
    }
}

class ProductFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ =
            (fs::temp_directory_path() / ("product_test." + std::to_string(::getpid()))).string();
        // Clears what an earlier process with the same pid may have left. The directory is not
        // created here, which UnknownIdWritesNothing relies on.
        fs::remove_all(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string dir_;
};

TEST_F(ProductFileTest, WriteThenRead) {
    // Two missing levels, so WriteFile has to make the parents as well. The alias "zelko" is
    // stored as "base".
    std::string state = dir_ + "/a/b";
    ASSERT_THAT(WriteFile(state, "zelko"), base::testing::IsOk());
    EXPECT_EQ(base::ReadFile(state + "/product").value_or(""), "base\n");
    struct stat st {};
    ASSERT_EQ(::stat((state + "/product").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    ASSERT_EQ(::stat(state.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(ReadFile(state), "base");

    ASSERT_THAT(WriteFile(state, "lurrel"), base::testing::IsOk());
    EXPECT_EQ(base::ReadFile(state + "/product").value_or(""), "lurrel\n");
    EXPECT_EQ(ReadFile(state), "lurrel");
}

TEST_F(ProductFileTest, UnknownIdWritesNothing) {
    // IDs match exactly: "git\n" is refused on writing, although ReadFile trims the same newline
    // on reading.
    for (std::string_view id : {"pro", "", "Base", "git\n"}) {
        base::Result<void> r = WriteFile(dir_, id);
        EXPECT_THAT(r, base::testing::HasError(base::ErrorCode::InvalidArgument)) << id;
    }
    EXPECT_THAT(
        WriteFile(dir_, "pro"),
        base::testing::HasErrorText("unknown product \"pro\" (have [base morv git lurrel])"));
    EXPECT_THAT(
        WriteFile(dir_, "git\n"),
        base::testing::HasErrorText("unknown product \"git\\n\" (have [base morv git lurrel])"));
    // The test never makes dir_, so finding it here would mean a directory was created before the
    // ID was checked.
    EXPECT_FALSE(fs::exists(dir_));
}

TEST_F(ProductFileTest, ReadTrimsAndToleratesMissing) {
    fs::create_directories(dir_);
    EXPECT_EQ(ReadFile(dir_), "");
    EXPECT_EQ(ReadFile(""), "");
    EXPECT_EQ(ReadFile(dir_ + "/nowhere"), "");
    ASSERT_THAT(base::WriteFile(dir_ + "/product", "   morv \n\n\n", 0644), base::testing::IsOk());
    EXPECT_EQ(ReadFile(dir_), "morv");
    // An oversized file reads as empty, not as a cut-off ID.
    ASSERT_THAT(base::WriteFile(dir_ + "/product", std::string(8192, 'g'), 0644),
                base::testing::IsOk());
    EXPECT_EQ(ReadFile(dir_), "");
}

TEST_F(ProductFileTest, WriteFailureIsReturned) {
    fs::create_directories(dir_);
    ASSERT_THAT(base::WriteFile(dir_ + "/file", "x", 0644), base::testing::IsOk());
    // The state path is a regular file, so the directory cannot be made, and the mkdir error must
    // reach the caller.
    base::Result<void> r = WriteFile(dir_ + "/file", "git");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(), "file: mkdir " + dir_ + "/file: not a directory");
}

}  // namespace
}  // namespace zelko::product
