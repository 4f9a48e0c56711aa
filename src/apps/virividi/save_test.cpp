/*
 * Tests the game's save path from the record's JSON text to the files on disk and back. The
 * fixture gives the tests a temporary folder, a hand-driven clock and a game over both, so a
 * two-second wait costs no real time. Writes may finish on another task, so a test calls
 * waitSaves() after save() or step() and before it looks at files, messages or the dirty flag.
 * Loading is checked with a second game over the same folder, which shares nothing with the first
 * but the files. The last group goes through the state directory named by an environment variable.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "apps/kivsave/kivsave.h"
#include "apps/kivsave/kivsave_testing.h"
#include "apps/virividi/internal/craft.h"
#include "apps/virividi/internal/craft_testing.h"
#include "apps/virividi/virividi.h"
#include "base/encoding.h"
#include "base/json.h"
#include "base/testing.h"
#include "desktop/wm/window.h"
#include "gtest/gtest.h"
#include "storage/objstore/store.h"

namespace zelko::virividi::internal {
namespace {

using base::testing::IsOk;
using kivsave::testing::ScopedEnv;
using kivsave::testing::TempDir;
using testing::FakeClock;
using testing::FlatWorld;
using testing::NewApp;

class SaveTest : public ::testing::Test {
  protected:
    // The slash of the key "virividi/world" is escaped as %2F, so the record is one file in the
    // bucket's folder and not a file in a subfolder.
    std::string file() const { return dir.path() + "/games/virividi%2Fworld"; }
    bool saved() const { return std::filesystem::exists(file()); }
    // Puts a record's JSON text where the game loads from.
    void put(const std::string& json) {
        // Writes through a store of its own, so a case can hold text the game would not write
        // itself. A failed assertion here leaves only this helper, not the test that called it.
        ASSERT_THAT(objstore::NewFS(dir.path())->Put("games", "virividi/world", json), IsOk());
    }

    TempDir dir;
    FakeClock clock;
    // Declared last because NewApp uses the folder and the clock: members are built in this order
    // and destroyed in reverse, so the game goes first.
    std::unique_ptr<craftApp> app = NewApp(clock, dir.path());
};

TEST(SaveRecord, JSONForm) {
    // The world is written as Base64: bytes 0, 1, 7 become "AAEH" and the lone 255 becomes "/w==".
    craftSaveData d{1, {0, 1, 7, 255}, 128.1, 35.9, 20, 3};
    auto text = base::json::Marshal(d);
    ASSERT_THAT(text, IsOk());
    EXPECT_EQ(*text, R"({"v":1,"world":"AAEH/w==","px":128.1,"py":35.9,"hp":20,"sel":3})");

    craftSaveData back;
    ASSERT_THAT(base::json::Unmarshal(*text, back), IsOk());
    EXPECT_EQ(back.World, d.World);
    EXPECT_EQ(back.PX, 128.1);
    EXPECT_EQ(back.PY, 35.9);

    // Floats read back to the same 64-bit value.
    d.PX = 0.1 + 0.2;
    // Like 0.1 + 0.2, which is 0.30000000000000004, a third needs many digits; a writer that
    // rounded to fewer would read back a different double.
    d.PY = 1.0 / 3;
    ASSERT_THAT(base::json::Unmarshal(*base::json::Marshal(d), back), IsOk());
    EXPECT_EQ(back.PX, d.PX);
    EXPECT_EQ(back.PY, d.PY);
}

TEST_F(SaveTest, SavedWorldIsColumnAfterColumn) {
    FlatWorld(*app);
    app->set(3, 7, Tan);
    app->save(true);
    app->waitSaves();
    ASSERT_TRUE(saved());
    std::ifstream in(file());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    craftSaveData d;
    ASSERT_THAT(base::json::Unmarshal(text, d), IsOk());
    ASSERT_EQ(d.World.size(), 24576u);
    // A cell lies at x * 96 + y, so (3, 7) is byte 295 and column 3 ends at byte 383 with its
    // bedrock.
    EXPECT_EQ(d.World[3 * 96 + 7], Tan);
    EXPECT_EQ(d.World[3 * 96 + 95], Bedrock);
    EXPECT_EQ(d.World[3 * 96 + 50], Stone);
    EXPECT_EQ(d.World[3 * 96 + 49], Air);
    EXPECT_EQ(d.Version, 1);
    EXPECT_EQ(d.PX, 10.1);
    EXPECT_EQ(d.PY, 50 - kPlayerH);
    EXPECT_EQ(d.HP, 20);
    EXPECT_EQ(d.Sel, 0);
    EXPECT_EQ(text.substr(0, 16), R"({"v":1,"world":")");
}

TEST_F(SaveTest, LoadRefusesOrClamps) {
    const std::string world = base::Base64Encode(std::string(24576, '\x03'));
    // One byte short of 256 * 96 = 24576, which load() must refuse before it copies anything.
    const std::string shortWorld = base::Base64Encode(std::string(24575, '\x03'));
    struct tc {
        std::string name;
        std::string json;
        bool taken;
        double px, py;
        int hp, sel;
    };
    const double pyMax = 96 - kPlayerH;
    // A wrong version, size or text refuses the whole record. A bad hp or sel is dropped alone and
    // keeps the starting 20 or 0, while a position is clamped, so px 900 becomes 256 - kPlayerW.
    const tc cases[] = {
        {"good", R"({"v":1,"world":")" + world + R"(","px":3.5,"py":4.25,"hp":7,"sel":4})", true,
         3.5, 4.25, 7, 4},
        {"version 2", R"({"v":2,"world":")" + world + R"(","px":3.5,"py":4,"hp":7,"sel":4})", false,
         0, 0, 20, 0},
        {"short world", R"({"v":1,"world":")" + shortWorld + R"(","px":3.5,"py":4,"hp":7,"sel":4})",
         false, 0, 0, 20, 0},
        {"not json", "{", false, 0, 0, 20, 0},
        {"hp 0, sel 5", R"({"v":1,"world":")" + world + R"(","px":1,"py":1,"hp":0,"sel":5})", true,
         1, 1, 20, 0},
        {"hp 21, sel -1", R"({"v":1,"world":")" + world + R"(","px":1,"py":1,"hp":21,"sel":-1})",
         true, 1, 1, 20, 0},
        // Positions are held inside the world.
        {"px -5", R"({"v":1,"world":")" + world + R"(","px":-5,"py":1e300,"hp":20,"sel":0})", true,
         0, pyMax, 20, 0},
        {"px far right", R"({"v":1,"world":")" + world + R"(","px":900,"py":-3,"hp":20,"sel":0})",
         true, 256 - kPlayerW, 0, 20, 0},
    };
    for (const tc& c : cases) {
        put(c.json);
        // A new game for each case, so a refused record shows the starting values and not those of
        // the case before.
        auto a = NewApp(clock, dir.path());
        EXPECT_EQ(a->load(), c.taken) << c.name;
        EXPECT_EQ(a->px, c.px) << c.name;
        EXPECT_EQ(a->py, c.py) << c.name;
        EXPECT_EQ(a->hp, c.hp) << c.name;
        EXPECT_EQ(a->sel, c.sel) << c.name;
        EXPECT_EQ(a->at(40, 2), c.taken ? Stone : Air) << c.name;
    }
}

TEST_F(SaveTest, NoSaveLeavesEverything) {
    FlatWorld(*app);
    // A copy, not a reference, so the comparison after load() can notice a change.
    const auto before = app->world;
    EXPECT_FALSE(app->load());
    EXPECT_EQ(app->world, before);
    EXPECT_EQ(app->px, 10.1);
    EXPECT_EQ(app->hp, 20);
    EXPECT_EQ(app->sel, 0);
    // Starting without a save generates the world.
    app->start();
    EXPECT_EQ(app->px, 128.1);
}

TEST_F(SaveTest, ChangedWorldIsWrittenOnceAfterTwoSeconds) {
    app->start();
    FlatWorld(*app);
    // With the camera at (20, 40) that block starts at pixel (410, 222). Blocks are 12 pixels
    // wide, so row 50 lies 120 pixels lower, and the 5 more land inside it.
    app->cam.X = 20;
    app->cam.Y = 40;
    app->click(410 + 5, 222 + 12 * 10 + 5);  // breaks (20, 50)
    ASSERT_TRUE(app->worldDirty);

    // Nothing within two seconds of the last save.
    for (int i = 0; i < 39; i++) {
        // 39 steps of 0.05 s make 1.95 s; the single step after the loop completes the two
        // seconds.
        clock.advance(0.05);
        app->step(0.05);
    }
    app->waitSaves();
    EXPECT_EQ(app->writes, 0);
    EXPECT_FALSE(saved());

    clock.advance(0.05);
    app->step(0.05);
    app->waitSaves();
    EXPECT_EQ(app->writes, 1);
    EXPECT_TRUE(saved());
    EXPECT_FALSE(app->worldDirty);
    EXPECT_EQ(app->saveMsg, "");

    // Walking about writes nothing.
    for (int i = 0; i < 100; i++) {
        // These 100 steps last 5 s, longer than two save periods, so only the clear dirty flag
        // holds the save back.
        clock.advance(0.05);
        app->step(0.05);
    }
    app->waitSaves();
    EXPECT_EQ(app->writes, 1);

    // What was written comes back in a new game.
    auto again = NewApp(clock, dir.path());
    ASSERT_TRUE(again->load());
    EXPECT_EQ(again->at(20, 50), Air);
    EXPECT_EQ(again->world, app->world);
}

TEST_F(SaveTest, CloseRightAfterStartWrites) {
    // The test keeps its own share of the game, so it can read the write count after the window
    // has closed.
    auto a = std::make_shared<craftApp>([this] { return clock.t; }, testing::StoreIn(dir.path()));
    a->start();
    std::unique_ptr<wm::Window> w = craftWindow(a);
    EXPECT_EQ(w->Title, "VirIvidi");
    EXPECT_EQ(w->X, 16);
    EXPECT_EQ(w->Y, 16);
    EXPECT_EQ(w->W, 820);
    EXPECT_EQ(w->H, 480);
    EXPECT_TRUE(w->Animated);
    EXPECT_EQ(w->AnimHz, 55);
    EXPECT_FALSE(w->Buffered);
    EXPECT_FALSE(w->OnScroll);
    EXPECT_FALSE(w->OnRefresh);
    // Closing returns once the save is on disk.
    w->OnClose();
    // The clock has not moved and nothing waits here, so closing must both force the save and wait
    // for it.
    EXPECT_TRUE(saved());
    EXPECT_EQ(a->writes, 1);
}

// The whole road: the private folder under the state directory, the file-backed store, and
// back.
TEST(SaveRoundTrip, ThroughTheStateDirectory) {
    TempDir dir;
    const std::string state = dir.path() + "/state";
    // Set before either game is made, since a game built without a store finds its folder through
    // this variable.
    ScopedEnv env("ZELKO_STATE_DIR", state.c_str());
    {
        auto a = std::make_unique<craftApp>();
        a->start();
        a->set(7, 3, Leaves);
        a->px = 42.5;
        a->py = 12.25;
        a->hp = 9;
        a->sel = 2;
        a->save(true);
        a->waitSaves();
        EXPECT_EQ(a->saveMsg, "");
    }
    const std::string folder = state + "/saves";
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // Only the owner may read, write or enter the save folder.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(std::filesystem::exists(folder + "/games/virividi%2Fworld"));

    auto b = std::make_unique<craftApp>();
    ASSERT_TRUE(b->load());
    EXPECT_EQ(b->at(7, 3), Leaves);
    EXPECT_EQ(b->px, 42.5);
    EXPECT_EQ(b->py, 12.25);
    EXPECT_EQ(b->hp, 9);
    EXPECT_EQ(b->sel, 2);
}

TEST(SaveRoundTrip, FailedSaveStaysDirtyAndIsTriedAgain) {
    TempDir dir;
    const std::string state = dir.path() + "/state";
    ASSERT_TRUE(std::filesystem::create_directory(state));
    // A file where the save folder should be.
    std::ofstream(state + "/saves") << "in the way";
    ScopedEnv env("ZELKO_STATE_DIR", state.c_str());

    FakeClock clock;
    craftApp a([&clock] { return clock.t; });
    a.start();
    a.set(5, 5, Tan);
    a.worldDirty = true;
    clock.advance(2);
    a.step(0.05);
    a.waitSaves();
    // Counts attempts: save() raises it before the outcome is known, so a failed write counts too.
    EXPECT_EQ(a.writes, 1);
    EXPECT_EQ(a.saveMsg, "save failed: kivsave: save folder " + state +
                             "/saves: not a directory (or a symbolic link)");
    // save() cleared the flag when it took the snapshot; take() set it again on the error.
    EXPECT_TRUE(a.worldDirty);

    // Not again at once: two seconds after the failed attempt.
    std::filesystem::remove(state + "/saves");
    // save() moves lastSave before it writes, so the failed attempt starts a new period: 1.9 s is
    // too early, and 0.1 s more is enough.
    clock.advance(1.9);
    a.step(0.05);
    a.waitSaves();
    EXPECT_EQ(a.writes, 1);
    clock.advance(0.1);
    a.step(0.05);
    a.waitSaves();
    EXPECT_EQ(a.writes, 2);
    EXPECT_EQ(a.saveMsg, "");
    EXPECT_FALSE(a.worldDirty);
    EXPECT_TRUE(std::filesystem::exists(state + "/saves/games/virividi%2Fworld"));
}

TEST(SaveRoundTrip, HistoryIsTrimmed) {
    TempDir dir;
    FakeClock clock;
    auto a = NewApp(clock, dir.path());
    a->start();
    for (int i = 0; i < 3; i++) {
        a->save(true);
        a->waitSaves();
    }
    // The bucket keeps replaced versions for ten minutes only.
    auto store = objstore::NewFS(dir.path());
    // Reads the bucket's setting through a store opened apart from the game's own.
    auto window = store->UndoTTL("games");
    EXPECT_TRUE(window.second);
    EXPECT_EQ(window.first, std::chrono::minutes(10));
}

}  // namespace
}  // namespace zelko::virividi::internal
