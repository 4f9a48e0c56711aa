#include "platform/container/network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <net/if.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/file.h"
#include "base/fmt.h"
#include "base/strconv.h"
#include "net/netlink/message.h"
#include "net/netlink/route.h"

namespace zelko::container {

namespace netlink {

namespace {

constexpr uint16_t kNewLink = 16, kSetLink = 19, kNewAddr = 20;
constexpr uint16_t kCreate = 0x605, kChange = 0x005;
constexpr uint16_t kIfName = 3, kLinkInfo = 18, kInfoKind = 1, kInfoData = 2, kVethPeer = 1,
                   kMaster = 10, kNetNsPid = 19, kAddrLocal = 2, kAddrAddress = 1;

using zelko::netlink::AttrString;
using zelko::netlink::AttrU32;
using Message = zelko::netlink::Message;

// Every request here is the only one on its socket: sequence 1.
Message request(uint16_t type, uint16_t flags) {
    return Message(type, flags, 1);
}

// The 16-byte link body.
void linkBody(Message& m, int32_t index, uint32_t flags = 0, uint32_t change = 0) {
    m.Put8(0);
    m.Put8(0);
    m.Put16(0);
    m.Put32(static_cast<uint32_t>(index));
    m.Put32(flags);
    m.Put32(change);
}

struct prefixed {
    uint32_t address;  // network byte order
    uint8_t length;
};

base::Result<prefixed> parsePrefixed(std::string_view text) {
    const size_t slash = text.find('/');
    auto bad = [&] {
        return base::Error::New(base::Sprintf("bad address %q", text),
                                base::ErrorCode::InvalidArgument);
    };
    if (slash == std::string_view::npos) return bad();
    in_addr a{};
    if (::inet_pton(AF_INET, std::string(text.substr(0, slash)).c_str(), &a) != 1) return bad();
    auto len = base::strconv::ParseInt(text.substr(slash + 1), 10, 8);
    if (!len.ok() || *len < 0 || *len > 32) return bad();
    return prefixed{a.s_addr, static_cast<uint8_t>(*len)};
}

}  // namespace

std::string AddBridge(std::string_view name) {
    Message m = request(kNewLink, kCreate);
    linkBody(m, 0);
    m.Add(AttrString(kIfName, name));
    const size_t info = m.BeginNested(kLinkInfo);
    m.Add({kInfoKind, "bridge"});
    m.EndNested(info);
    return std::move(m).Finish();
}

std::string AddVethPair(std::string_view host, std::string_view peer) {
    Message m = request(kNewLink, kCreate);
    linkBody(m, 0);
    m.Add(AttrString(kIfName, host));
    const size_t info = m.BeginNested(kLinkInfo);
    m.Add({kInfoKind, "veth"});
    const size_t data = m.BeginNested(kInfoData);
    const size_t p = m.BeginNested(kVethPeer);
    linkBody(m, 0);
    m.Add(AttrString(kIfName, peer));
    m.EndNested(p);
    m.EndNested(data);
    m.EndNested(info);
    return std::move(m).Finish();
}

std::string SetMaster(int32_t index, int32_t bridge) {
    Message m = request(kSetLink, kChange);
    linkBody(m, index);
    m.Add(AttrU32(kMaster, static_cast<uint32_t>(bridge)));
    return std::move(m).Finish();
}

std::string SetLinkUp(int32_t index) {
    Message m = request(kNewLink, kChange);
    linkBody(m, index, 1, 1);
    return std::move(m).Finish();
}

std::string MoveLinkToNetns(int32_t index, uint32_t pid) {
    Message m = request(kSetLink, kChange);
    linkBody(m, index);
    m.Add(AttrU32(kNetNsPid, pid));
    return std::move(m).Finish();
}

std::string RenameLink(int32_t index, std::string_view name) {
    Message m = request(kSetLink, kChange);
    linkBody(m, index);
    m.Add(AttrString(kIfName, name));
    return std::move(m).Finish();
}

base::Result<std::string> AddAddr(int32_t index, std::string_view address) {
    const prefixed p = TRY(parsePrefixed(address));
    Message m = request(kNewAddr, kCreate);
    m.Put8(AF_INET);
    m.Put8(p.length);
    m.Put8(0);
    m.Put8(0);
    m.Put32(static_cast<uint32_t>(index));
    const std::string raw(reinterpret_cast<const char*>(&p.address), 4);
    m.Add({kAddrLocal, raw});
    m.Add({kAddrAddress, raw});
    return std::move(m).Finish();
}

base::Result<std::string> AddDefaultRouteVia(std::string_view gateway, int32_t index) {
    in_addr a{};
    if (::inet_pton(AF_INET, std::string(gateway).c_str(), &a) != 1)
        return base::Error::New(base::Sprintf("bad address %q", gateway),
                                base::ErrorCode::InvalidArgument);
    return zelko::netlink::DefaultRouteIPv4(
        kCreate, 1, std::string_view(reinterpret_cast<const char*>(&a.s_addr), 4),
        static_cast<uint32_t>(index));
}

base::Result<void> Do(const std::string& msg) {
    base::Fd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!fd.valid()) return base::Error::FromErrno("netlink socket", errno);
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        return base::Error::FromErrno("netlink bind", errno);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd.get(), msg.data(), msg.size(), 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) < 0)
        return base::Error::FromErrno("netlink send", errno);
    char reply[4096];
    const ssize_t n = ::recv(fd.get(), reply, sizeof reply, 0);
    if (n < 0) return base::Error::FromErrno("netlink receive", errno);
    if (n >= 20) {
        uint16_t type;
        int32_t err;
        std::memcpy(&type, reply + 4, 2);
        std::memcpy(&err, reply + 16, 4);
        if (type == NLMSG_ERROR && err != 0) {
            return base::Error::FromErrno("", -err);
        }
    }
    return {};
}

base::Result<int32_t> Index(const std::string& name) {
    const unsigned index = ::if_nametoindex(name.c_str());
    if (index == 0) return base::Error::FromErrno("link " + name, errno);
    return static_cast<int32_t>(index);
}

}  // namespace netlink

namespace {

constexpr const char* kBridge = "kivbr0";
constexpr const char* kBridgeAddress = "172.30.0.1/16";
constexpr const char* kGateway = "172.30.0.1";

// The message for the link `name`, made once its index is known.
template <typename Build>
base::Result<void> onLink(const std::string& name, Build build) {
    const int32_t index = TRY(netlink::Index(name));
    return netlink::Do(build(index));
}

base::Result<void> linkUp(const std::string& name) {
    return onLink(name, [](int32_t i) { return netlink::SetLinkUp(i); });
}

}  // namespace

base::Result<std::string> AddressPool::Take(const std::string& id) {
    base::MutexLock lock(mu_);
    if (auto it = held_.find(id); it != held_.end())
        return base::Sprintf("172.30.0.%d", it->second);
    for (int tries = 0; tries < 254; ++tries) {
        const uint8_t candidate = next_;
        next_ = next_ == 255 ? 2 : static_cast<uint8_t>(next_ + 1);
        bool inUse = false;
        for (const auto& [other, octet] : held_) inUse = inUse || octet == candidate;
        if (inUse) continue;
        held_[id] = candidate;
        return base::Sprintf("172.30.0.%d", candidate);
    }
    return base::Error::New("no free container address", base::ErrorCode::Unavailable);
}

void AddressPool::Release(const std::string& id) {
    base::MutexLock lock(mu_);
    held_.erase(id);
}

base::Result<void> Network::ensureBridge() {
    base::MutexLock lock(mu_);
    if (bridgeReady_) return {};
    if (!netlink::Index(kBridge).ok()) TRY(netlink::Do(netlink::AddBridge(kBridge)));
    // The address may be there from an earlier service process: its failure is no error.
    if (auto index = netlink::Index(kBridge); index.ok()) {
        if (auto add = netlink::AddAddr(*index, kBridgeAddress); add.ok()) (void)netlink::Do(*add);
    }
    TRY(linkUp(kBridge));
    bridgeReady_ = true;
    return {};
}

base::Result<void> Network::Setup(pid_t pid, const std::string& id) {
    // 1.
    if (auto r = ensureBridge(); !r.ok()) return base::Error::Wrap("bridge", r.error());
    // 2.
    const std::string six = id.substr(0, 6);
    const std::string host = "cvh" + six, peer = "cvp" + six;
    // 3-7. The pair, its host end on the bridge, its other end into the container.
    if (auto r = netlink::Do(netlink::AddVethPair(host, peer)); !r.ok())
        return base::Error::Wrap("veth", r.error());
    const int32_t bridge = TRY(netlink::Index(kBridge));
    if (auto r = onLink(host, [&](int32_t i) { return netlink::SetMaster(i, bridge); }); !r.ok())
        return base::Error::Wrap("enslave", r.error());
    if (auto r = linkUp(host); !r.ok()) return base::Error::Wrap("host up", r.error());
    if (auto r = onLink(
            peer,
            [&](int32_t i) { return netlink::MoveLinkToNetns(i, static_cast<uint32_t>(pid)); });
        !r.ok())
        return base::Error::Wrap("move to netns", r.error());
    // 8. Inside: the name, lo, the address (taken only now) and the route.
    return InNetns(pid, [&]() -> base::Result<void> {
        if (auto r = onLink(peer, [](int32_t i) { return netlink::RenameLink(i, "eth0"); });
            !r.ok())
            return base::Error::Wrap("rename", r.error());
        if (auto r = linkUp("lo"); !r.ok()) return base::Error::Wrap("lo up", r.error());
        auto address = pool_.Take(id);
        if (!address.ok()) return base::Error::Wrap("addr", address.error());
        auto eth0 = netlink::Index("eth0");
        if (!eth0.ok()) return base::Error::Wrap("addr", eth0.error());
        auto add = netlink::AddAddr(*eth0, *address + "/16");
        base::Result<void> sent = add.ok() ? netlink::Do(*add) : base::Result<void>(add.error());
        if (!sent.ok()) {
            // Not on any link: the address is free again.
            pool_.Release(id);
            return base::Error::Wrap("addr", sent.error());
        }
        if (auto r = netlink::Do(netlink::SetLinkUp(*eth0)); !r.ok())
            return base::Error::Wrap("eth0 up", r.error());
        auto route = netlink::AddDefaultRouteVia(kGateway, *eth0);
        if (route.ok()) {
            if (auto r = netlink::Do(*route); !r.ok()) return base::Error::Wrap("route", r.error());
            return {};
        }
        return base::Error::Wrap("route", route.error());
    });
}

base::Result<void> LoopbackOnly(pid_t pid) {
    return InNetns(pid, []() -> base::Result<void> {
        if (auto r = linkUp("lo"); !r.ok()) return base::Error::Wrap("lo up", r.error());
        return {};
    });
}

base::Result<void> InNetns(pid_t pid, const std::function<base::Result<void>()>& fn) {
    base::Result<void> result = base::Error::New("netns: not run");
    std::thread worker([&] {
        base::Fd ns(::open(base::Sprintf("/proc/%d/ns/net", pid).c_str(), O_RDONLY | O_CLOEXEC));
        if (!ns.valid()) {
            result = base::Error::FromErrno(base::Sprintf("open /proc/%d/ns/net", pid), errno);
            return;
        }
        if (::setns(ns.get(), CLONE_NEWNET) != 0) {
            result = base::Error::FromErrno("setns", errno);
            return;
        }
        result = fn();
    });
    worker.join();
    return result;
}

}  // namespace zelko::container
