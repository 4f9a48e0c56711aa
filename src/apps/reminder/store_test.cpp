/*
 * Checks the JSON form of an item and the store's order, indices, ringing and change reports. The
 * fixture registers a listener that compares each reported copy with the store and appends it to
 * told_, so a test can check both how many changes were reported and what they held. All calls
 * come from one thread, which is why the copy and the store must agree inside the listener.
 */
#include "apps/reminder/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "apps/reminder/internal/item_testing.h"
#include "base/json.h"

namespace zelko::reminder {
namespace {

using ::testing::ElementsAre;

base::Time at(int64_t sec) {
    return base::Time::Unix(sec);
}

std::vector<std::string> texts(const std::vector<Item>& items) {
    std::vector<std::string> out;
    for (const Item& it : items) out.push_back(it.Text);
    return out;
}

// A store that records what its listener is told.
class Listened : public ::testing::Test {
  protected:
    void SetUp() override {
        store_.SetOnChange([this](uint64_t seq, std::vector<Item> items) {
            // The listener runs outside the store's lock, so it may call the store.
            EXPECT_EQ(store_.Items(), items);
            told_.push_back({seq, std::move(items)});
        });
    }
    struct told {
        uint64_t seq;
        std::vector<Item> items;
    };
    Store store_;
    std::vector<told> told_;
};

// Flags that are false are left out of the text and come back as false from the defaults of Item.
// A due time before 1970 keeps its sign.
TEST(Item, FileForm) {
    const std::vector<Item> items = {{"tea <hot>", 1790000000, false, false},
                                     {"call", 5, true, true},
                                     {"reopened", -7, false, true}};
    ASSERT_EQ(base::json::Marshal(items).value(),
              R"([{"text":"tea \u003chot\u003e","at":1790000000},)"
              R"({"text":"call","at":5,"done":true,"rung":true},)"
              R"({"text":"reopened","at":-7,"rung":true}])");
    std::vector<Item> back;
    ASSERT_TRUE(base::json::Unmarshal(base::json::Marshal(items).value(), back).ok());
    EXPECT_EQ(back, items);
}

TEST_F(Listened, OpenItemsFirstEachGroupByTime) {
    store_.Load({{"done late", 900, true, true},
                 {"b", 300, false, false},
                 {"done early", 100, true, true},
                 {"a", 200, false, false},
                 {"b twin", 300, false, false}});
    EXPECT_TRUE(told_.empty()) << "Load is not a change";
    EXPECT_THAT(texts(store_.Items()), ElementsAre("a", "b", "b twin", "done early", "done late"));
    EXPECT_EQ(store_.Pending(), 3);

    // The fraction is cut and not rounded: 250.999999999 is stored as 250.
    store_.Add("c", base::Time::Unix(250, 999'999'999));
    store_.Add("b third", at(300));  // after the two of the same time: the sort is stable
    EXPECT_THAT(texts(store_.Items()),
                ElementsAre("a", "c", "b", "b twin", "b third", "done early", "done late"));
    EXPECT_EQ(store_.Items()[1], (Item{"c", 250, false, false}));
    ASSERT_EQ(told_.size(), 2u);
    EXPECT_EQ(told_[0].seq, 1u);
    EXPECT_EQ(told_[1].seq, 2u);
    EXPECT_EQ(told_[1].items, store_.Items());
}

TEST_F(Listened, ToggleFollowsTheItem) {
    store_.Add("first", at(100));
    store_.Add("second", at(100));
    store_.Add("later", at(200));

    // The first of two due at the same time goes behind every open item.
    EXPECT_EQ(store_.Toggle(0), 2);
    EXPECT_THAT(texts(store_.Items()), ElementsAre("second", "later", "first"));
    EXPECT_EQ(store_.Items()[2], (Item{"first", 100, true, true}));
    EXPECT_EQ(store_.Pending(), 2);

    // Reopened, it keeps its rung mark and goes back among the open ones by its time.
    EXPECT_EQ(store_.Toggle(2), 1);
    // Both are due at 100, but "first" came back from behind "second" and the stable sort leaves
    // it there. Toggling twice does not restore the former order.
    EXPECT_THAT(texts(store_.Items()), ElementsAre("second", "first", "later"));
    EXPECT_EQ(store_.Items()[1], (Item{"first", 100, false, true}));
    // Three additions and two toggles.
    EXPECT_EQ(told_.size(), 5u);

    for (int outside : {-1, 3, 1000}) EXPECT_EQ(store_.Toggle(outside), outside);
    store_.Remove(-1);
    store_.Remove(3);
    EXPECT_EQ(told_.size(), 5u) << "an index outside the list changes nothing";

    store_.Remove(1);
    EXPECT_THAT(texts(store_.Items()), ElementsAre("second", "later"));
    // Number 6 directly follows the fifth change, so the calls with an outside index used no
    // number either.
    EXPECT_EQ(told_.back().seq, 6u);
}

TEST_F(Listened, RingGivesEachDueItemOnce) {
    store_.Add("past", at(100));
    store_.Add("now", at(200));
    store_.Add("future", at(300));
    store_.Add("ticked off", at(50));
    // Due at 50, it was sorted to index 0 although it was added last; ticked off, it goes to the
    // end.
    ASSERT_EQ(store_.Toggle(0), 3);
    const size_t changes = told_.size();

    // The time equals the due second of "now", the boundary that still counts as due.
    const std::vector<Item> rang = store_.Ring(at(200));
    EXPECT_THAT(texts(rang), ElementsAre("past", "now"));
    for (const Item& it : rang) EXPECT_TRUE(it.Rung);
    ASSERT_EQ(told_.size(), changes + 1);
    // A rung item stays open and in its place; only its mark changes.
    EXPECT_EQ(told_.back().items[0], (Item{"past", 100, false, true}));

    EXPECT_TRUE(store_.Ring(at(200)).empty());
    EXPECT_EQ(told_.size(), changes + 1) << "nothing rang: no change";

    // Ringing does not reorder, and a reopened item never rings.
    ASSERT_EQ(store_.Toggle(3), 0);
    // All four items are open and due at 1000, but three already carry the rung mark, two from
    // ringing and one from being ticked off.
    EXPECT_THAT(texts(store_.Ring(at(1000))), ElementsAre("future"));
    EXPECT_THAT(texts(store_.Items()), ElementsAre("ticked off", "past", "now", "future"));
}

// With no function set, tell drops the copy and the changes still take effect.
TEST(Store, NoListener) {
    Store s;
    s.Add("a", at(1));
    EXPECT_EQ(s.Toggle(0), 0);
    EXPECT_EQ(s.Pending(), 0);
}

}  // namespace
}  // namespace zelko::reminder
