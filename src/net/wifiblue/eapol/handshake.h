#pragma once

// The supplicant's side of the WPA2 four-way handshake, after nl80211 has associated the
// interface: message 1 in over a packet socket bound to the EAPOL ethertype, message 2 out,
// message 3 checked, the group key taken from it, message 4 out, then the pairwise and group
// keys installed and the 802.1X port opened through nl80211. It never disconnects: whoever
// tries the next network does.

#include <string>
#include <string_view>

#include "base/duration.h"
#include "base/error.h"
#include "base/file.h"
#include "net/wifiblue/nl80211/nl80211.h"

namespace zelko::eapol {

// The whole handshake within `timeout`. `rsnIE` is the element the connect request carried
// and the network advertised (empty: the fixed CCMP/PSK element): message 2 carries it, and
// message 3 must carry the same. `early` is a packet socket of openEAPOLSocket opened before
// the connect request, so that a message 1 sent the moment the association completes is
// waiting in it rather than lost until the access point repeats it a second later; without
// one the handshake opens its own.
base::Result<void> FourWay(nl80211::Client& client, std::string_view ifname, int ifindex,
                           std::string_view ssid, std::string_view pmk, std::string_view rsnIE,
                           base::Duration timeout, base::Fd early = {});

// The interface's 6-byte hardware address.
base::Result<std::string> OwnMAC(std::string_view ifname);

base::Result<base::Fd> openEAPOLSocket(int ifindex);
// openEAPOLSocket's socket for FourWay's `early`, or none when it cannot be opened (the
// handshake then opens its own and reports why not).
base::Fd ListenEarly(int ifindex);
base::Result<void> sendEAPOL(int fd, int ifindex, std::string_view frame, std::string_view dst,
                             std::string_view src);
struct received {
    std::string Frame;   // from the 802.1X header on
    std::string Source;  // 6 bytes
};
base::Result<received> recvEAPOL(int fd, base::Duration timeout);

}  // namespace zelko::eapol
