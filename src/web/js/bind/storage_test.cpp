/*
 * Runs scripts in a VM against the storage objects, and drives LocalStorageFile against real files
 * in a temporary directory. The script tests compare the text of a script's result with the wanted
 * text. The file tests change the map directly, as a host would, then write through Flush, Tick or
 * the end of a block and compare the file's exact JSON. Tick is given computed times, so the delay
 * is tested without waiting.
 */
#include "web/js/bind/storage.h"

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/file.h"
#include "web/fetch/internal/peer_testing.h"
#include "web/js/convert.h"
#include "web/js/vm.h"

namespace zelko::js {

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// toStr of what `src` gives, or "!" and the error.
std::string eval(VM& vm, const std::string& src) {
    Value v = vm.Eval(src);
    // An error wins over the value, and its "!" makes an unexpected failure show up in the
    // comparison with its message.
    if (vm.Err().has_value()) return "!" + vm.Err()->Message();
    return toStr(v);
}

// In the case with key positions, join writes undefined as nothing: the empty places in
// "a,b,c,,,,b,b" are positions 3, -1 and 'x', while '1' and 1.9 both read position 1.
TEST(StorageBinding, Members) {
    const struct {
        std::string src;
        std::string want;
    } cases[] = {
        {"localStorage.setItem('k'); localStorage.length", "0"},
        {"localStorage.getItem('never')", "undefined"},
        {"localStorage.getItem()", "undefined"},
        {"localStorage.setItem('a', 1); localStorage.setItem('b', 'x');"
         "localStorage.setItem('a', 2); localStorage.length + ' ' + localStorage.getItem('a')",
         "2 2"},
        // Keys and values are texts.
        {"localStorage.setItem(5, undefined); typeof localStorage.getItem('5') + ' ' +"
         "localStorage.getItem(5)",
         "string undefined"},
        {"localStorage.setItem('o', {}); localStorage.getItem('o')", "[object Object]"},
        // Keys by position in byte order, whatever the order they were stored in.
        {"for (const k of ['b', 'a', 'c']) localStorage.setItem(k, k.toUpperCase());"
         "[0, 1, 2, 3, -1, 'x', '1', 1.9].map(i => localStorage.key(i)).join(',') + ' ' +"
         "localStorage.key()",
         "a,b,c,,,,b,b undefined"},
        {"localStorage.setItem('b', 1); localStorage.setItem('B', 1); localStorage.key(0)", "B"},
        {"localStorage.setItem('a', 1); localStorage.setItem('b', 2); localStorage.removeItem('a');"
         "localStorage.removeItem(); localStorage.removeItem('zz');"
         "localStorage.length + ' ' + localStorage.key(0)",
         "1 b"},
        {"localStorage.setItem('a', 1); localStorage.clear(); localStorage.length", "0"},
        // A property write stores nothing; unlisted names read as undefined.
        {"localStorage.x = 'y'; typeof localStorage.x + ' ' + localStorage.length + ' ' +"
         "localStorage.getItem('x')",
         "undefined 0 undefined"},
        {"String(localStorage.setItem('a', 1)) + String(localStorage.clear())",
         "undefinedundefined"},
        // The two storages are apart.
        {"sessionStorage.setItem('s', 1); localStorage.length + ' ' + sessionStorage.length",
         "0 1"},
        // A method read off the object keeps working on its own.
        {"const set = localStorage.setItem; set('f', 'g'); localStorage.getItem('f')", "g"},
    };
    for (const auto& c : cases) {
        // A new VM and new maps for each case, so nothing stored by one case is seen by the next.
        VM vm;
        std::shared_ptr<StorageMap> local, session;
        InstallStorage(vm, local, session);
        EXPECT_EQ(eval(vm, c.src), c.want) << c.src;
    }
}

TEST(StorageBinding, HostMapsAreShared) {
    VM vm;
    auto local = std::make_shared<StorageMap>(StorageMap{{"theme", "dark"}});
    std::shared_ptr<StorageMap> session;
    InstallStorage(vm, local, session);
    // The new map must be handed back through the caller's pointer. The test stops here if it is
    // not, since the pointer is dereferenced below.
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(eval(vm, "localStorage.getItem('theme')"), "dark");
    // The closing 0 gives the script a known result, so that an error in either setItem fails the
    // comparison.
    EXPECT_EQ(eval(vm, "localStorage.setItem('n', 3); sessionStorage.setItem('t', 'u'); 0"), "0");
    // ElementsAre checks the order as well: the map runs in byte order, "n" before "theme", though
    // "theme" was there first.
    EXPECT_THAT(*local, ElementsAre(Pair("n", "3"), Pair("theme", "dark")));
    EXPECT_THAT(*session, ElementsAre(Pair("t", "u")));
    // The host's later changes show at once.
    local->erase("theme");
    // Only "n" is left after the host's erase, hence a length of 1.
    EXPECT_EQ(eval(vm, "localStorage.length + ' ' + localStorage.getItem('theme')"), "1 undefined");
}

TEST(StorageBinding, QuotaIsFiveMiB) {
    VM vm;
    std::shared_ptr<StorageMap> local, session;
    InstallStorage(vm, local, session);
    // Two bytes short of the quota: one more for the added letter and one for the key "k" make
    // exactly 5242880 bytes. The second setItem counts quota + quota - quota and fits again.
    vm.global().set("big", Value::String(std::string(kStorageQuota - 2, 'v')));
    // Exactly at the bound is allowed; replacing an entry counts the old one out.
    EXPECT_EQ(eval(vm,
                   "localStorage.setItem('k', big + 'w'); localStorage.setItem('k', big + 'x');"
                   "localStorage.getItem('k').length"),
              std::to_string(kStorageQuota - 1));
    // The storage is full, so even the two bytes of "j" and "y" are refused.
    EXPECT_EQ(eval(vm,
                   "try { localStorage.setItem('j', 'y'); 'stored' } catch (e) {"
                   "e.name + ': ' + e.message }"),
              "QuotaExceededError: setItem: the storage would exceed its quota of 5 MiB");
    // The refused item must leave no entry behind, and the large value must be whole.
    EXPECT_EQ(local->count("j"), 0u);
    EXPECT_EQ(local->at("k").size(), kStorageQuota - 1);
    // Each storage has its own bound.
    EXPECT_EQ(eval(vm, "sessionStorage.setItem('k', big); sessionStorage.length"), "1");
}

TEST(StorageOrigin, OfAddresses) {
    const struct {
        std::string url;
        std::string want;
    } cases[] = {
        {"https://Example.COM/a/b?c#d", "https://example.com:443"},
        {"http://example.com", "http://example.com:80"},
        {"HTTP://example.com:8080/", "http://example.com:8080"},
        {"http://example.com:/x", "http://example.com:80"},
        {"http://user:pw@example.com:81/", "http://example.com:81"},
        {"http://[::1]:9000/", "http://[::1]:9000"},
        {"http://127.0.0.1/", "http://127.0.0.1:80"},
        {"file:///etc/passwd", ""},
        {"about:blank", ""},
        {"example.com", ""},
        {"http:///path", ""},
        {"http://example.com:99999/", ""},
        {"http://example.com:0/", ""},
        {"http://example.com:8x/", ""},
        {"http://ex\\..\\ample/", ""},
        {"http://exa%2fmple/", ""},
        {"http://[::1/", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(StorageOrigin(c.url), c.want) << c.url;
    EXPECT_EQ(StorageFileName("https://example.com:443"), "https___example.com_443.json");
}

class LocalStorageFileTest : public ::testing::Test {
  protected:
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
    // directory.
    void SetUp() override { ASSERT_FALSE(dir_.Path().empty()); }

    std::string file(const std::string& origin) const {
        return dir_.Path() + "/" + StorageFileName(origin);
    }
    // Any failure to read gives "(none)", which is no JSON text and so cannot be mistaken for a
    // file's contents.
    std::string read(const std::string& origin) const {
        auto text = base::ReadFile(file(origin));
        return text.ok() ? *text : "(none)";
    }
    // The directory is listed in no set order, so compare the result without regard to order. Lock
    // files would be listed too.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_.Path())) {
            names.push_back(e.path().filename().string());
        }
        return names;
    }

    // GoogleTest makes a new fixture object for each test, so tests do not see each other's files.
    fetch::testing::TempDir dir_;
    const std::string http_ = StorageOrigin("http://shop.example/");
    const std::string https_ = StorageOrigin("https://shop.example/");
};

TEST_F(LocalStorageFileTest, OneFilePerOriginSchemesApart) {
    {
        LocalStorageFile plain(dir_.Path(), http_, false);
        LocalStorageFile secure(dir_.Path(), https_, false);
        (*plain.Map())["token"] = "from-http";
        (*secure.Map())["token"] = "from-https";
        // Flushed by hand so that the result can be checked; the destructors then find nothing
        // left to write.
        ASSERT_TRUE(plain.Flush().ok());
        ASSERT_TRUE(secure.Flush().ok());
    }
    EXPECT_EQ(read(http_), R"({"token":"from-http"})");
    EXPECT_EQ(read(https_), R"({"token":"from-https"})");
    // A new page of the origin reads its own file only.
    LocalStorageFile again(dir_.Path(), https_, false);
    EXPECT_THAT(*again.Map(), ElementsAre(Pair("token", "from-https")));
    EXPECT_EQ(again.Path(), file(https_));
}

TEST_F(LocalStorageFileTest, WrittenAfterTheDelayAndWhenLeft) {
    const base::MonoTime t0 = base::MonoNow();
    {
        LocalStorageFile page(dir_.Path(), http_, false);
        // With the map unchanged this call must not start the clock.
        page.Tick(t0);
        EXPECT_EQ(read(http_), "(none)") << "nothing changed";
        (*page.Map())["a"] = "1";
        // The first call that sees the change only starts the clock, at t0.
        page.Tick(t0);
        page.Tick(t0 + kStorageWriteDelay / 2);
        EXPECT_EQ(read(http_), "(none)") << "written before the delay";
        // Exactly at the delay counts as passed, because Tick goes on waiting only while less time
        // has gone by.
        page.Tick(t0 + kStorageWriteDelay);
        EXPECT_EQ(read(http_), R"({"a":"1"})");
        (*page.Map())["b"] = "2";
        // This call is the first to see "b", so its own delay starts here and the file still holds
        // the old text.
        page.Tick(t0 + kStorageWriteDelay * 2);
        EXPECT_EQ(read(http_), R"({"a":"1"})");
    }
    // Leaving the page writes what was left.
    EXPECT_EQ(read(http_), R"({"a":"1","b":"2"})");
}

// Two pages of one origin each write only their own changes into what the file holds.
TEST_F(LocalStorageFileTest, PagesOfOneOriginMergeTheirKeys) {
    // Both pages open before the file exists, so each starts with nothing synced and counts all it
    // stores as its own change.
    LocalStorageFile one(dir_.Path(), http_, false);
    LocalStorageFile two(dir_.Path(), http_, false);
    (*one.Map())["a"] = "1";
    (*one.Map())["shared"] = "one";
    (*two.Map())["b"] = "2";
    ASSERT_TRUE(one.Flush().ok());
    // The second page reads the first one's "a" and "shared" under the lock and adds "b" to them.
    ASSERT_TRUE(two.Flush().ok());
    EXPECT_EQ(read(http_), R"({"a":"1","b":"2","shared":"one"})");
    // The page that wrote last now sees the other's keys too.
    EXPECT_THAT(*two.Map(), ElementsAre(Pair("a", "1"), Pair("b", "2"), Pair("shared", "one")));
    // A removal removes only what the page had seen; a change is stored over what is there.
    one.Map()->erase("a");
    (*one.Map())["shared"] = "again";
    // "a" still holds the value this page last saw, so it is removed. "b" was never seen by this
    // page, so it is kept.
    ASSERT_TRUE(one.Flush().ok());
    EXPECT_EQ(read(http_), R"({"b":"2","shared":"again"})");
    two.Map()->clear();
    (*two.Map())["c"] = "3";
    // This page last saw a=1, b=2 and shared=one. The file now holds b=2 and shared=again, so the
    // clear removes "b" but keeps "shared", whose value has changed, and "c" is added.
    ASSERT_TRUE(two.Flush().ok());
    EXPECT_EQ(read(http_), R"({"c":"3","shared":"again"})")
        << "a clear keeps the keys that another page changed or added since";
}

// Pages on several threads (or processes) writing at once take turns: no key is lost.
TEST_F(LocalStorageFileTest, WritersAtOnceLoseNothing) {
    constexpr int kPages = 3;
    constexpr int kWrites = 30;
    std::vector<std::thread> pages;
    for (int p = 0; p < kPages; ++p) {
        // The page number is captured by value because the loop goes on changing p while the
        // threads run.
        pages.emplace_back([this, p] {
            // Each thread has a page of its own, since LocalStorageFile is not thread-safe; only
            // the file is shared.
            LocalStorageFile page(dir_.Path(), http_, false);
            for (int i = 0; i < kWrites; ++i) {
                (*page.Map())[std::to_string(p) + "-" + std::to_string(i)] = "v";
                // Writing after each key makes the threads meet at the file often. Without turns,
                // two could read the same text and the later write would drop the earlier one's
                // key.
                EXPECT_TRUE(page.Flush().ok());
            }
        });
    }
    // Each page is destroyed within its thread, so after the joins no write is still to come.
    for (auto& t : pages) t.join();
    LocalStorageFile after(dir_.Path(), http_, false);
    // The keys "0-0" to "2-29" are all different, so 3 * 30 = 90 must be there.
    EXPECT_EQ(after.Map()->size(), size_t{kPages * kWrites});
}

TEST_F(LocalStorageFileTest, PrivatePagesAndPagesWithoutOriginWriteNothing) {
    // Known contents show both that the private page did not load them and that it did not change
    // them.
    base::Result<void> w = base::WriteFile(file(http_), R"({"kept":"yes"})", 0600);
    ASSERT_TRUE(w.ok());
    {
        LocalStorageFile incognito(dir_.Path(), http_, true);
        EXPECT_THAT(*incognito.Map(), IsEmpty()) << "a private page reads nothing";
        (*incognito.Map())["secret"] = "1";
        EXPECT_TRUE(incognito.Flush().ok());
        incognito.Tick(base::MonoNow() + kStorageWriteDelay * 10);
        EXPECT_EQ(incognito.Path(), "");
        // A "file" address has no origin to store under, so this page gets an empty path although
        // it is not private.
        LocalStorageFile local(dir_.Path(), StorageOrigin("file:///tmp/page.html"), false);
        (*local.Map())["x"] = "1";
        EXPECT_TRUE(local.Flush().ok());
    }
    // Checked after both pages are destroyed, so their last writes are covered. The list also
    // shows that no lock file was made.
    EXPECT_THAT(files(), UnorderedElementsAre(StorageFileName(http_)));
    EXPECT_EQ(read(http_), R"({"kept":"yes"})");
}

TEST_F(LocalStorageFileTest, DamagedOrOddFiles) {
    // The text breaks off after "b", so it does not parse, and the complete "a" before the break
    // is not taken either.
    base::Result<void> w = base::WriteFile(file(http_), R"({"a":"1","n":5,"b":)", 0600);
    ASSERT_TRUE(w.ok());
    {
        LocalStorageFile page(dir_.Path(), http_, false);
        EXPECT_THAT(*page.Map(), IsEmpty());
        (*page.Map())["c"] = "3";
    }
    // Written when the page was destroyed: the merge also read the damaged file as empty, so only
    // "c" remains.
    EXPECT_EQ(read(http_), R"({"c":"3"})");
    // This text is valid JSON, so only the number and the object are left out.
    w = base::WriteFile(file(http_), R"({"a":"1","n":5,"o":{}})", 0600);
    ASSERT_TRUE(w.ok());
    LocalStorageFile page(dir_.Path(), http_, false);
    EXPECT_THAT(*page.Map(), ElementsAre(Pair("a", "1")))
        << "values that are not texts are dropped";
}

TEST_F(LocalStorageFileTest, AWriteIntoAMissingFolderFailsAndIsTriedAgain) {
    // The folder does not exist, and opening the lock file with O_CREAT makes no missing folders,
    // so the write fails while taking the lock.
    const std::string gone = dir_.Path() + "/gone";
    LocalStorageFile page(gone, http_, false);
    (*page.Map())["a"] = "1";
    const base::MonoTime t0 = base::MonoNow();
    page.Tick(t0);
    page.Tick(t0 + kStorageWriteDelay);
    EXPECT_TRUE(page.LastError().has_value());
    ASSERT_TRUE(base::MkdirAll(gone, 0700).ok());
    // The failed attempt restarted the clock at t0 plus one delay, so the next try is due exactly
    // here.
    page.Tick(t0 + kStorageWriteDelay * 2);
    // The successful write clears the error kept from the first attempt.
    EXPECT_FALSE(page.LastError().has_value());
    auto text = base::ReadFile(gone + "/" + StorageFileName(http_));
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, R"({"a":"1"})");
}

}  // namespace

}  // namespace zelko::js
