#include "net/wifiblue/bluetooth/bluetooth.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>

namespace zelko::bluetooth {
namespace {

using ::testing::HasSubstr;

struct fakeController {
    std::string name;  // up to 8 bytes, no terminator needed
    uint32_t flags;
    uint8_t type;
};

// The kernel's side of the two requests, over a table of controllers by id.
hciIoctlFn kernel(std::vector<uint16_t> ids, std::map<uint16_t, fakeController> info,
                  int listErr = 0) {
    return [ids, info, listErr](unsigned long request, void* record) -> int {
        auto* bytes = static_cast<uint8_t*>(record);
        if (request == hciGetDevList()) {
            if (listErr != 0) return listErr;
            uint16_t room;
            std::memcpy(&room, bytes, 2);
            EXPECT_EQ(room, 16);
            const auto n = static_cast<uint16_t>(ids.size());
            std::memcpy(bytes, &n, 2);  // the kernel may claim more than fit
            for (size_t i = 0; i < std::min<size_t>(ids.size(), 16); ++i)
                std::memcpy(bytes + 4 + i * 8, &ids[i], 2);
            return 0;
        }
        if (request == hciGetDevInfo()) {
            uint16_t id;
            std::memcpy(&id, bytes, 2);
            auto it = info.find(id);
            if (it == info.end()) return ENODEV;
            for (size_t i = 2; i < 92; ++i) EXPECT_EQ(bytes[i], 0) << "not zeroed at " << i;
            std::memcpy(bytes + 2, it->second.name.data(),
                        std::min<size_t>(it->second.name.size(), 8));
            std::memcpy(bytes + 16, &it->second.flags, 4);
            bytes[20] = it->second.type;
            return 0;
        }
        return EINVAL;
    };
}

TEST(ListDevices, FromTheKernelsRecords) {
    Client c = Client::WithIoctl(kernel({0, 3, 7}, {{0, {"hci0", 0x00000005, 0x01}},
                                                    {3, {"abcdefgh", 0x00000004, 0x12}},
                                                    // 7 went away between the two requests
                                                    {}}));
    auto devs = c.ListDevices();
    ASSERT_TRUE(devs.ok()) << devs.error().Message();
    ASSERT_EQ(devs->size(), 2u);
    EXPECT_EQ((*devs)[0].ID, 0);
    EXPECT_EQ((*devs)[0].Name, "hci0");
    EXPECT_TRUE((*devs)[0].Up);
    EXPECT_EQ((*devs)[0].Flags, 5u);
    EXPECT_EQ((*devs)[1].ID, 3);
    EXPECT_EQ((*devs)[1].Name, "abcdefgh");  // all eight bytes
    EXPECT_FALSE((*devs)[1].Up);
    EXPECT_EQ((*devs)[1].Flags, 4u);
    EXPECT_EQ((*devs)[1].Type, 0x12);
}

TEST(ListDevices, EdgeCounts) {
    std::vector<uint16_t> many;
    std::map<uint16_t, fakeController> info;
    for (uint16_t i = 0; i < 20; ++i) {
        many.push_back(i);
        info[i] = {"hci" + std::to_string(i), 1, 0};
    }
    auto devs = Client::WithIoctl(kernel(many, info)).ListDevices();
    ASSERT_TRUE(devs.ok());
    EXPECT_EQ(devs->size(), 16u);

    auto none = Client::WithIoctl(kernel({}, {})).ListDevices();
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());

    auto refused = Client::WithIoctl(kernel({}, {}, EPERM)).ListDevices();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().Message(), "bluetooth: HCIGETDEVLIST: operation not permitted");
}

TEST(Open, OnThisKernel) {
    auto c = Client::Open();
    if (!c.ok()) {
        EXPECT_THAT(c.error().Message(), HasSubstr("bluetooth: socket: "));
        EXPECT_THAT(c.error().Message(), HasSubstr(" (CONFIG_BT not loaded?)"));
        return;
    }
    auto devs = c->ListDevices();
    EXPECT_TRUE(devs.ok()) << devs.error().Message();
    EXPECT_TRUE(c->Close().ok());
}

}  // namespace
}  // namespace zelko::bluetooth
