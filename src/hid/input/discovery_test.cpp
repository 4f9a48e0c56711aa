#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/strconv.h"
#include "hid/input/internal/devices.h"
#include "hid/input/internal/tree_testing.h"

namespace zelko::input::internal {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// A machine's list, shortened: a keyboard, a power button, a mouse, a PC speaker (sound
// events only), a device with only a keyboard handler.
constexpr std::string_view kProcText =
    "I: Bus=0011 Vendor=0001 Product=0001 Version=ab41\n"
    "N: Name=\"AT Translated Set 2 keyboard\"\n"
    "H: Handlers=sysrq kbd leds event10\n"
    "B: PROP=0\n"
    "B: EV=120013\n"
    "\n"
    "I: Bus=0019 Vendor=0000 Product=0001 Version=0000\n"
    "N: Name=\"Power Button\"\n"
    "H: Handlers=kbd event0\n"
    "B: EV=3\n"
    "\n"
    "N: Name=\"ImExPS/2 Generic Explorer Mouse\"\n"
    "H: Handlers=mouse0 event2\n"
    "B: EV=7\n"
    "\n"
    "N: Name=\"PC Speaker\"\n"
    "H: Handlers=event4\n"
    "B: EV=40001\n"
    "\n"
    "N: Name=\"Odd\"\n"
    "H: Handlers=KBD event7\n"
    "B: EV=0\n";

TEST(ParseHandlersFromProc, Records) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> want;
    } cases[] = {
        {"a machine's list, in byte order",
         std::string(kProcText),
         {"/d/event0", "/d/event10", "/d/event2", "/d/event7"}},
        {"the last record needs no blank line", "H: Handlers=event1\nB: EV=4", {"/d/event1"}},
        {"a mask that does not parse keeps the one before",
         "H: Handlers=event1\nB: EV=2\nB: EV=zz\n\nH: Handlers=event2\nB: EV=zz\n",
         {"/d/event1"}},
        {"a mask beyond 64 bits does not parse",
         "H: Handlers=event1\nB: EV=1" + std::string(16, '0') + "e\n",
         {}},
        {"white space inside the mask is removed",
         "H: Handlers=event1\nB: EV= 1 2 \n",
         {"/d/event1"}},
        {"handlers and mask end with their record",
         "H: Handlers=kbd event1\nB: EV=3\n\nH: Handlers=event2\n\nB: EV=3\n\n",
         {"/d/event1"}},
        {"only event handlers name nodes, and none that leaves the folder",
         "H: Handlers=mouse1 js0 event3 event../x event4/.. eventX\nB: EV=4\n",
         {"/d/event3", "/d/eventX"}},
        {"a huge line is just a line",
         "H: Handlers=" + base::strconv::Repeat("event9 ", 100000) + "\nB: EV=2\n",
         std::vector<std::string>(100000, "/d/event9")},
        {"no records", "", {}},
        {"no line end at all", "\n\n\n\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ParseHandlersFromProc(c.text, "/d"), c.want);
    }
}

TEST(KeyBitSet, Words) {
    const std::string many = "1" + base::strconv::Repeat(" 0", 300);
    struct Case {
        std::string bitmap;
        uint64_t bit;
        bool want;
    } cases[] = {
        {"40000000", 30, true},
        {"40000000\n", 30, true},
        {"ffffffff 40000000", 30, true},
        {"40000000 0", 30, false},
        {"3ffffffff 0", 64, true},
        {"3ffffffff 0", 97, true},
        {"3ffffffff 0", 98, false},
        {"8000000000000000", 63, true},
        {"40000000", 64, false},
        {"", 30, false},
        {" \t\n", 30, false},
        {"4000000g", 30, false},
        {"0x40000000", 30, false},
        {"1 40000000", 30, true},
        {"40000000 zz", 30, false},
        {"1" + std::string(16, '0'), 0, false},
        // An overlong bitmap: its first word holds bit 64 × 300.
        {many, 64 * 300, true},
        {many, 64 * 301, false},
        {many, 30, false},
        {many, ~uint64_t{0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bitmap.substr(0, 40) + " bit " + std::to_string(c.bit));
        EXPECT_EQ(KeyBitSet(c.bitmap, c.bit), c.want);
    }
}

std::vector<std::string> pathsOf(const std::vector<Found>& found) {
    std::vector<std::string> paths;
    for (const Found& f : found) paths.push_back(f.Path);
    return paths;
}

TEST(Discover, GroupsPointersFirst) {
    DeviceTree t;
    std::string proc;
    for (const char* name : {"event0", "event1", "event2", "event3", "event4", "event5", "event6",
                             "event7", "event8", "event9", "event11"})
        proc += std::string("H: Handlers=") + name + "\nB: EV=1f\n\n";
    // A node named twice is listed once.
    proc += "H: Handlers=mouse1 event1\nB: EV=7\n";
    t.Proc(proc);
    t.Sys("event0", {"AT Keyboard", "0", "0", "402000000 3803078f800d001"});
    t.Sys("event1", {"USB Mouse", "103", "0", "1f0000 0 0 0 0"});
    t.Sys("event2", {"Wacom Tablet Pen", std::nullopt, "3000003", "1c03 0 0 0 0"});
    t.Sys("event3", {"Keys-Only TABLET buttons", "0", "0", "40000000"});
    t.Sys("event4", {"QEMU Virtio Touch", std::nullopt, "3", std::nullopt});
    t.Sys("event5", {"Touchscreen", "0", "3", "0"});
    t.Sys("event6", {"Power Button", "0", "0", "0"});
    t.Sys("event7", {"Empty Rel", "", std::nullopt, std::nullopt});
    t.Sys("event8", {"QEMU keyboard", std::nullopt, std::nullopt, "40000000"});
    t.Sys("event9", {"Graphics Tablet", std::nullopt, std::nullopt, std::nullopt});
    // event11 has no sysfs entry at all.
    const std::vector<Found> found = Discover(t.settings);
    EXPECT_THAT(pathsOf(found),
                ElementsAre(t.Dev("event2"), t.Dev("event4"), t.Dev("event9"), t.Dev("event5"),
                            t.Dev("event1"), t.Dev("event7"), t.Dev("event0"), t.Dev("event3"),
                            t.Dev("event8"), t.Dev("event11"), t.Dev("event6")));
    ASSERT_EQ(found.size(), 11u);
    EXPECT_EQ(found[0].Name, "Wacom Tablet Pen");
    EXPECT_EQ(found[0].Has, (Caps{false, true, true}));
    EXPECT_EQ(found[2].Has, Caps{});
    EXPECT_EQ(found[5].Has, (Caps{true, false, false}));
    EXPECT_EQ(found[9].Name, "");
}

TEST(Discover, FallsBackToSysfsThenDeviceNodes) {
    DeviceTree t;
    t.Sys("event3", {"Mouse", "3", std::nullopt, std::nullopt});
    t.Sys("event12", {"Keyboard", std::nullopt, std::nullopt, "40000000"});
    t.Sys("event1", {"Nothing", "0", "0", "0"});
    t.Sys("event2", {"No capability files", std::nullopt, std::nullopt, std::nullopt});
    t.Sys("mouse0", {"Not an event node", "3", "3", "3"});
    t.Sys("event5", {"Abs", "0", "7", "0"});
    // Ranked: the absolute pointer, the relative one, the keyboard.
    const std::vector<std::string> fromSysfs = {t.Dev("event5"), t.Dev("event3"), t.Dev("event12")};

    // No proc file; then one that is unreadable by size; then one that lists nothing.
    EXPECT_THAT(pathsOf(Discover(t.settings)), ElementsAreArray(fromSysfs));
    t.Proc(std::string((size_t{1} << 20) + 1, '\n'));
    EXPECT_THAT(pathsOf(Discover(t.settings)), ElementsAreArray(fromSysfs));
    t.Proc("H: Handlers=js0\nB: EV=1b\n");
    EXPECT_THAT(pathsOf(Discover(t.settings)), ElementsAreArray(fromSysfs));

    // Without sysfs capabilities: every event node, in byte order.
    DeviceTree bare;
    bare.Sys("event1", {"Nothing", "0", "0", "0"});
    for (const char* name : {"event1", "mouse0", "event10", "event0"}) bare.Node(name);
    EXPECT_THAT(pathsOf(Discover(bare.settings)),
                ElementsAre(bare.Dev("event0"), bare.Dev("event1"), bare.Dev("event10")));

    DeviceTree empty;
    EXPECT_THAT(Discover(empty.settings), IsEmpty());
}

TEST(Discovered, Rows) {
    DeviceTree t;
    t.Proc("H: Handlers=event0 event1 event2 event3 event4\nB: EV=7\n");
    t.Sys("event0", {"  Keyboard \t", "0", "0", "402000000 3803078f800d001 feffffdfffefffff"});
    t.Sys("event1", {"Mouse", "3", "0", "1f0000 0 0 0 0"});
    // An overlong key bitmap still reads by position; only the word that holds KEY_A is read.
    t.Sys("event2", {"Long", "0", "0", base::strconv::Repeat("ffff ", 5000) + "40000000"});
    t.Sys("event3", {"Damaged", "0", "3", "zz 40000000"});
    t.Sys("event4", {"Huge name " + std::string(size_t{70} << 10, 'n'), "0", "0", "0"});

    struct Row {
        std::string name;
        bool pointer, typing;
    };
    const std::vector<Row> want = {
        {"Damaged", true, true}, {"Mouse", true, false}, {"Keyboard", false, true},
        {"Long", false, true},   {"", false, false},
    };
    const std::vector<std::string> order = {"event3", "event1", "event0", "event2", "event4"};
    const std::vector<DiscoveredDevice> rows = Discovered(t.settings);
    ASSERT_EQ(rows.size(), want.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(order[i]);
        EXPECT_EQ(rows[i].Path, t.Dev(order[i]));
        EXPECT_EQ(rows[i].Name, want[i].name);
        EXPECT_EQ(rows[i].Pointer, want[i].pointer);
        EXPECT_EQ(rows[i].TypingKeys, want[i].typing);
    }
}

}  // namespace
}  // namespace zelko::input::internal
