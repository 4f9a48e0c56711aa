#pragma once

// The operation numbers of "socketd", the socket manager, and the records its requests and
// replies carry; the service and its clients name them here.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/time.h"

namespace zelko::svc::ops::socketmgr {

inline constexpr uint32_t kListen = 930;
inline constexpr uint32_t kConnect = 931;
inline constexpr uint32_t kSend = 932;
inline constexpr uint32_t kReceive = 933;
inline constexpr uint32_t kClose = 934;
inline constexpr uint32_t kList = 935;

// The operations that change nothing, which a read-only grant lets through.
inline constexpr std::array<uint32_t, 1> kReads = {kList};

}  // namespace zelko::svc::ops::socketmgr

namespace zelko::svc {

struct Conn;

struct Listener {
    int64_t FD = 0;
    std::string Proto;
    std::string Addr;
    int64_t Port = 0;
    // Never filled; not part of the JSON form.
    std::vector<Conn> Backlog;
};
ZELKO_JSON_FIELDS(Listener, (FD, "fd"), (Proto, "proto"), (Addr, "addr"), (Port, "port"))

struct Conn {
    int64_t FD = 0;
    std::string Proto;
    std::string LocalAddr;
    int64_t LocalPort = 0;
    std::string RemoteAddr;
    int64_t RemotePort = 0;
    std::string State;
    // Never filled; not part of the JSON form.
    std::string RxBuf;
    int64_t TxBytes = 0;
    int64_t RxBytes = 0;
    base::Time Created;
};
ZELKO_JSON_FIELDS(Conn, (FD, "fd"), (Proto, "proto"), (LocalAddr, "local_addr"),
                  (LocalPort, "local_port"), (RemoteAddr, "remote_addr"),
                  (RemotePort, "remote_port"), (State, "state"), (TxBytes, "tx_bytes"),
                  (RxBytes, "rx_bytes"), (Created, "created"))

// One row of the socket list.
struct ConnInfo {
    int64_t FD = 0;
    std::string Proto;
    std::string Local;
    std::string Remote;
    std::string State;
    int64_t TxBytes = 0;
    int64_t RxBytes = 0;
};
ZELKO_JSON_FIELDS(ConnInfo, (FD, "fd"), (Proto, "proto"), (Local, "local"), (Remote, "remote"),
                  (State, "state"), (TxBytes, "tx_bytes"), (RxBytes, "rx_bytes"))

// The arguments of listen, connect and send (an empty proto is "tcp", an empty address
// 127.0.0.1), and the reply of send.
struct listenArg {
    std::string Proto;
    int64_t Port = 0;
};
ZELKO_JSON_FIELDS(listenArg, (Proto, "proto"), (Port, "port"))

struct connectArg {
    std::string Proto;
    std::string Addr;
    int64_t Port = 0;
};
ZELKO_JSON_FIELDS(connectArg, (Proto, "proto"), (Addr, "addr"), (Port, "port"))

struct sendArg {
    int64_t FD = 0;
    std::string Data;
};
ZELKO_JSON_FIELDS(sendArg, (FD, "fd"), (Data, "data"))

struct sendResult {
    int64_t Sent = 0;
};
ZELKO_JSON_FIELDS(sendResult, (Sent, "sent"))

}  // namespace zelko::svc
