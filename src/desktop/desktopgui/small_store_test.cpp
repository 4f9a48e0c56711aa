#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "desktop/desktopgui/small_apps.h"
#include "desktop/desktopgui/small_testing.h"
#include "desktop/wm/wm.h"
#include "graphics/icons/icons.h"
#include "platform/appmanifest/manifest.h"

namespace zelko::desktopgui {
namespace {

using testing::Content;
using testing::Shows;
using testing::ShowsExactly;

constexpr framebuffer::Color kBg = 0xff070b13, kTile = 0xff0a111e;

struct app {
    std::string name, desc, category;
    bool registered = true;
};

std::unique_ptr<wm::Window> titled(const std::string& name) {
    auto w = std::make_unique<wm::Window>();
    w->W = 100;
    w->H = 80;
    w->Title = name;
    return w;
}

class StoreTest : public ::testing::Test {
  protected:
    void SetUpApps(const std::vector<app>& apps) {
        std::vector<appmanifest::Manifest> manifests;
        for (const app& a : apps) {
            wm_->AddApp(wm::App{a.name, a.desc, [n = a.name] { return titled(n); }});
            if (!a.registered) continue;
            appmanifest::Manifest m;
            m.Name = a.name;
            m.Service = "svc" + std::to_string(manifests.size());
            m.Desc = a.desc;
            m.Category = a.category;
            m.New = [n = a.name](wm::WM*) { return titled(n); };
            manifests.push_back(std::move(m));
        }
        reg_.Register(std::move(manifests));
        ASSERT_TRUE(reg_.Errors().empty()) << reg_.Errors()[0].Message();
        store_ = internal::newStore(*wm_, reg_);
        content_ = std::make_unique<Content>(*store_);
    }

    // The Store's callbacks, as the window manager calls them: under its lock.
    void Draw() {
        base::MutexLock lock(wm_->mu);
        content_->Draw(*store_);
    }
    void Click(int x, int y) {
        base::MutexLock lock(wm_->mu);
        store_->OnClick(x, y);
    }
    void Scroll(int n) {
        base::MutexLock lock(wm_->mu);
        store_->OnScroll(n);
    }
    // Titles of the windows opened so far, bottom first.
    std::vector<std::string> Opened() {
        base::MutexLock lock(wm_->mu);
        std::vector<std::string> out;
        for (const auto& w : wm_->wins) out.push_back(w->Title);
        return out;
    }

    std::shared_ptr<framebuffer::FB> fb_ = framebuffer::FB::NewOffscreen(800, 600);
    std::shared_ptr<wm::WM> wm_ = wm::WM::New(fb_);
    appmanifest::Registry reg_;
    std::unique_ptr<wm::Window> store_;
    std::unique_ptr<Content> content_;
};

const std::vector<app> kCatalogue = {
    {"Nano", "text editor", "dev"},
    {"VirIvidi", "a long description that runs well past the cut", "games"},
    {"Notes", "jot things down", ""},
    {"2048", "sliding-tile game", "games"},
    {"Caro", "five-in-a-row", "games"},
    {"Ghost", "in no manifest", "", false},
    {"Snake", "classic snake", "games"},
    {"Top", "processes", "system"},
};

TEST_F(StoreTest, WindowRecord) {
    SetUpApps({});
    EXPECT_EQ(store_->X, 60);
    EXPECT_EQ(store_->Y, 30);
    EXPECT_EQ(store_->W, 620);
    EXPECT_EQ(store_->H, 560);
    EXPECT_EQ(store_->Title, "Store");
    EXPECT_FALSE(store_->Animated);
    EXPECT_TRUE(store_->Draw && store_->OnClick && store_->OnScroll);
}

TEST_F(StoreTest, DrawsHeadingTabsCountAndTiles) {
    SetUpApps(kCatalogue);
    Draw();
    const Content& c = *content_;
    EXPECT_EQ(c.At(0, 0), kBg);
    EXPECT_TRUE(Shows(c, 10, 8, "Zelko App Store", 0xffffffff, 2));
    // Tabs: All at 10 (38 wide, chosen), Dev at 54, System at 98 (56 wide), ...
    EXPECT_EQ(c.At(10, 34), 0xff5a9fd4u);
    EXPECT_EQ(c.At(47, 59), 0xff5a9fd4u);
    EXPECT_EQ(c.At(48, 34), kBg);
    EXPECT_TRUE(Shows(c, 16, 41, "All", 0xff06101c));
    EXPECT_EQ(c.At(54, 34), 0xff141d2cu);
    EXPECT_TRUE(Shows(c, 60, 41, "Dev", 0xff7d8aa0));
    EXPECT_TRUE(Shows(c, 104, 41, "System", 0xff7d8aa0));
    EXPECT_TRUE(Shows(c, 346, 41, "Other", 0xff7d8aa0));
    EXPECT_TRUE(ShowsExactly(c, 10, 68, "8 apps", 0xff5d6b80));

    // Entry 0, Nano: left column, first row; no icon, so its letter on colour index
    // (78 + 97 + 110 + 111) mod 6 = 0.
    EXPECT_EQ(c.At(10, 84), kTile);
    EXPECT_EQ(c.At(10 + 291, 84 + 67), kTile);
    EXPECT_EQ(c.At(18, 92), 0xff5a9fd4u);
    EXPECT_TRUE(Shows(c, 29, 101, "N", 0xff06101c));
    EXPECT_TRUE(Shows(c, 58, 92, "Nano", 0xffe3ebf5));
    EXPECT_TRUE(Shows(c, 58, 104, "dev", 0xff5a9fd4));
    EXPECT_TRUE(Shows(c, 18, 130, "text editor", 0xff8a97ab));
    EXPECT_TRUE(Shows(c, 262, 134, "Open", 0xff5fb87a));
    // Entry 1, VirIvidi: right column; its description cut to 34 bytes and "…".
    EXPECT_EQ(c.At(312, 84), kTile);
    EXPECT_TRUE(Shows(c, 360, 92, "VirIvidi", 0xffe3ebf5));
    // "Open" covers the end of so long a line from y = 134 on: the rows above show the cut.
    for (auto [x, y] :
         ui::testing::InkOf(*c.screen.fb, {{320, 130, "a long description that runs well …"}})) {
        if (y < 134) {
            EXPECT_EQ(c.At(x, y), 0xff8a97abu) << x << "," << y;
        }
    }
    for (int x = 320 + 8 * 35; x < 312 + 292; x++)  // nothing after the mark
        for (int y = 130; y < 134; y++) {
            EXPECT_NE(c.At(x, y), 0xff8a97abu) << x << "," << y;
        }
    // Entry 2, Notes: no category counts as "other"; same letter as Nano, colour index 5.
    EXPECT_TRUE(Shows(c, 58, 182, "other", 0xff5a9fd4));
    EXPECT_EQ(c.At(18, 170), 0xffd05a4au);
    EXPECT_TRUE(Shows(c, 29, 179, "N", 0xff06101c));
    // Entry 3, 2048, has an icon, drawn unscaled at (320, 170): its opaque pixels show.
    const auto icon = icons::Get("2048");
    ASSERT_NE(icon, nullptr);
    int opaque = 0;
    for (int y = 0; y < icon->H(); y++) {
        for (int x = 0; x < icon->W(); x++) {
            const uint8_t* p =
                icon->pix.data() + icon->Offset(icon->bounds.x0 + x, icon->bounds.y0 + y);
            if (p[3] != 255) continue;
            opaque++;
            ASSERT_EQ(c.At(320 + x, 170 + y), framebuffer::RGB(p[0], p[1], p[2])) << x << "," << y;
        }
    }
    EXPECT_GT(opaque, 0);
    EXPECT_TRUE(Shows(c, 360, 170, "2048", 0xffe3ebf5));
    // Entry 5, Ghost, in no manifest: "other".
    EXPECT_TRUE(Shows(c, 360, 260, "other", 0xff5a9fd4));
}

TEST_F(StoreTest, TabsChooseTheShownList) {
    SetUpApps(kCatalogue);
    struct Case {
        int x;  // a click on the tab
        std::vector<std::string> names;
    } cases[] = {
        {300, {"VirIvidi", "2048", "Caro", "Snake"}},  // Games, 284..333
        {345, {"Notes", "Ghost"}},                     // Other, 340..389
        {60, {"Nano"}},                                // Dev
        {130, {"Top"}},                                // System
        {10, {"Nano", "VirIvidi", "Notes", "2048", "Caro", "Ghost", "Snake", "Top"}},
    };
    for (const Case& k : cases) {
        Click(k.x, 40);
        Draw();
        const Content& c = *content_;
        EXPECT_TRUE(ShowsExactly(c, 10, 68, std::to_string(k.names.size()) + " apps", 0xff5d6b80))
            << k.x;
        for (size_t j = 0; j < k.names.size(); j++) {
            const int x = j % 2 == 0 ? 58 : 360, y = 92 + 78 * static_cast<int>(j / 2);
            EXPECT_TRUE(Shows(c, x, y, k.names[j], 0xffe3ebf5)) << k.x << " " << k.names[j];
        }
    }
    // The gaps between tabs and the band above them choose nothing.
    Click(300, 40);
    Click(50, 40);   // between All and Dev
    Click(15, 33);   // above All
    Click(395, 40);  // past the last tab
    Draw();
    EXPECT_TRUE(ShowsExactly(*content_, 10, 68, "4 apps", 0xff5d6b80));
    // A category with nothing in it.
    Click(240, 40);  // Media
    Draw();
    EXPECT_TRUE(ShowsExactly(*content_, 10, 68, "0 apps", 0xff5d6b80));
    EXPECT_TRUE(Shows(*content_, 10, 104, "no apps in this category", 0xff5d6b80));
}

TEST_F(StoreTest, ClicksOpenTheEntryOfTheirBandAndHalf) {
    SetUpApps(kCatalogue);
    Click(400, 70);  // the count line
    Click(100, 83);
    EXPECT_TRUE(Opened().empty());
    Click(400, 90);  // the second entry
    EXPECT_EQ(Opened(), (std::vector<std::string>{"VirIvidi"}));
    Click(311, 84 + 78 + 77);  // a row's last line, the left half: entry 2
    Click(5, 84 + 78 * 2);     // outside a tile, inside the band: entry 4
    Click(600, 84 + 78 * 3);   // entry 7
    Click(10, 84 + 78 * 4);    // entry 8: none
    EXPECT_EQ(Opened(), (std::vector<std::string>{"VirIvidi", "Notes", "Caro", "Top"}));

    Click(300, 40);  // Games
    Click(320, 84 + 78);
    EXPECT_EQ(Opened().back(), "Snake");
}

TEST_F(StoreTest, ScrollStopsAtTheLastRowOrAtZero) {
    std::vector<app> many;
    for (int i = 0; i < 20; i++) many.push_back({"App" + std::to_string(100 + i), "x", ""});
    SetUpApps(many);
    Scroll(60);  // 360 px asked; 78 · 10 − 476 = 304 allowed
    Draw();
    const Content& c = *content_;
    EXPECT_EQ(c.At(10, 84 + 78 * 9 - 304), kTile);  // the last row
    EXPECT_EQ(c.At(10, 84 + 78 * 9 - 305), kBg);
    // The row whose bottom reaches y = 82 is not drawn over the count and the tabs.
    EXPECT_EQ(c.At(300, 75), kBg);
    EXPECT_EQ(c.At(10, 84 + 78 * 4 - 304), kTile);
    // Row 4 at the top: a click at its first line opens entry 8.
    Click(10, 84 + 78 * 4 - 304);
    EXPECT_EQ(Opened(), (std::vector<std::string>{"App108"}));

    Scroll(-1);
    Draw();
    EXPECT_EQ(c.At(10, 84 + 78 * 9 - 298), kTile);
    Scroll(-100);
    Draw();
    EXPECT_EQ(c.At(10, 84), kTile);
    EXPECT_EQ(c.At(10, 83), kBg);

    // When every row fits the offset stays 0; a tab click returns it to 0 too.
    Scroll(10);
    Click(345, 40);  // Other: all twenty
    Draw();
    EXPECT_EQ(c.At(10, 84), kTile);
}

TEST_F(StoreTest, FewRowsNeverScroll) {
    SetUpApps(kCatalogue);
    Scroll(5);
    Draw();
    EXPECT_EQ(content_->At(10, 84), kTile);
    EXPECT_EQ(content_->At(10, 83), kBg);
}

TEST_F(StoreTest, TheFirstManifestOfANameGivesItsCategory) {
    SetUpApps({{"Nano", "text editor", "dev"}});
    appmanifest::Manifest later;
    later.Name = "Nano";
    later.Service = "nano-media";
    later.Desc = "again";
    later.Category = "media";
    later.New = [](wm::WM*) { return titled("Nano"); };
    reg_.Register({later});
    Click(240, 40);  // Media
    Draw();
    EXPECT_TRUE(ShowsExactly(*content_, 10, 68, "0 apps", 0xff5d6b80));
    Click(60, 40);  // Dev
    Draw();
    EXPECT_TRUE(ShowsExactly(*content_, 10, 68, "1 apps", 0xff5d6b80));
}

}  // namespace
}  // namespace zelko::desktopgui
