#pragma once

// The binary envelope a Msg travels in between processes, version 1, big-endian:
//   'S' 'V' 1 kind | TxID:4 | Ordinal:4 | Code:4 | E:2 Err | [T:2 target] | D:4 Data
//   [ 'A' | N:2 account | flags:1 ]
// The target name is present only in a routed envelope (kind 'R'). The account trailer names
// the login a request is made for (flags bit 0: it is root or the machine's owner); it is
// written only for a caller that is not the system, so the system's envelopes stay as they
// were.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/svc/proto.h"

namespace zelko::svc {

inline constexpr uint8_t kWireVersion = 1;
// A request to a service process, or any reply.
inline constexpr uint8_t kKindMsg = 'M';
// A request naming the service it is for (to the router or an application's broker).
inline constexpr uint8_t kKindRoute = 'R';
// Magic, version, kind, TxID, Ordinal and Code.
inline constexpr size_t kWireHeader = 16;
// The most an Err text or a target name can hold; the encoder cuts longer ones.
inline constexpr size_t kWireField16Max = 0xFFFF;

// The envelope of `msg` with the kind byte `kind`; `target` is written for kind 'R' only,
// the account trailer for an `as` that is not the system only. An Err, target or account
// longer than 65535 bytes is cut there (at a UTF-8 boundary), so the length fields always
// match the contents.
std::string wireEncode(uint8_t kind, std::string_view target, const Msg& msg,
                       const CallerID& as = {});
// wireEncode with kind 'M' and no target.
std::string encodeWire(const Msg& msg, const CallerID& as = {});
// wireEncode with kind 'R' and `target`.
std::string encodeRoute(std::string_view target, const Msg& msg, const CallerID& as = {});

// A decoded envelope of any kind; target is empty unless kind is 'R', `as` the system
// unless the envelope carries an account trailer.
struct WireEnvelope {
    uint8_t kind = 0;
    std::string target;
    Msg msg;
    CallerID as;
};

// Decodes one envelope of any kind. Fails with Malformed: "svc: envelope too short",
// "svc: not an IPC envelope (bad magic)", "svc: envelope version 2, this build speaks 1",
// the wireField16 texts, "svc: envelope truncated before payload", "svc: payload claims 6
// bytes, 5 present". A whole account trailer after the payload is read; any other bytes
// there are ignored.
base::Result<WireEnvelope> wireDecode(std::string_view bytes);

// One text field behind a 16-bit length, and what follows it (both views into the input).
struct WireField {
    std::string_view text;
    std::string_view rest;
};
// Reads the field `label` ("err" or "target"). Fails with Malformed: "svc: envelope
// truncated before err", "svc: err claims 9 bytes, 3 present".
base::Result<WireField> wireField16(std::string_view bytes, std::string_view label);

// A kind 'M' envelope; another kind fails with "svc: expected a message envelope, got kind
// \"R\"".
base::Result<Msg> decodeWire(std::string_view bytes);
// decodeWire that keeps the whole envelope, the account it is made for included.
base::Result<WireEnvelope> decodeMessage(std::string_view bytes);

// A routed envelope's target and message.
struct RoutedMsg {
    std::string target;
    Msg msg;
    CallerID as;
};
// A kind 'R' envelope; another kind fails with "svc: expected a routed envelope, got kind
// \"M\"".
base::Result<RoutedMsg> decodeRoute(std::string_view bytes);

namespace internal {
// Big-endian 32-bit integers, shared with the frame header.
void putU32(std::string& out, uint32_t v);
uint32_t getU32(std::string_view b);  // b holds at least 4 bytes
}  // namespace internal

}  // namespace zelko::svc
