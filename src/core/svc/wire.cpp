/*
 * Turns a Msg, with an optional target and caller, into one binary envelope and back. The encoders
 * meet in wireEncode, which cuts long texts first and then writes lengths from the cut views. The
 * decoders meet in wireDecode, which checks that bytes are present before it reads them and
 * consumes the input front to back through a shrinking view; the wrappers then check the kind.
 * Encoder and decoder must keep the same field order, since nothing in the envelope labels its
 * fields.
 */
#include "core/svc/wire.h"

#include "base/fmt.h"
#include "base/strconv.h"

namespace zelko::svc {

namespace {

using base::Error;
using base::ErrorCode;
using base::Result;

// The account trailer's mark and its flag bit.
constexpr uint8_t kWireAccount = 'A';
// The decoder tests this bit alone and ignores the other seven.
constexpr uint8_t kAccountRootOrOwner = 0x01;

Error malformed(std::string text) {
    return Error::New(std::move(text), ErrorCode::Malformed);
}

// Keeps the low 16 bits, so `v` must be at most 65535; the lengths passed here have been through
// fitField16.
void putU16(std::string& out, uint32_t v) {
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
    out.push_back(static_cast<char>(v & 0xFF));
}

// `b` must hold at least 2 bytes. The casts to uint8_t matter where char is signed: a byte of 0xFF
// would otherwise widen to a negative number and spoil the sum.
uint32_t getU16(std::string_view b) {
    return (uint32_t{static_cast<uint8_t>(b[0])} << 8) | static_cast<uint8_t>(b[1]);
}

// At most 65535 bytes of `s`, cut before a UTF-8 sequence rather than inside it.
std::string_view fitField16(std::string_view s) {
    if (s.size() <= kWireField16Max) return s;
    auto continuation = [&](size_t i) { return (static_cast<uint8_t>(s[i]) & 0xC0) == 0x80; };
    size_t n = kWireField16Max;
    // s[n] is the first byte left out; if it is a continuation byte, the cut would split a
    // sequence. Three steps are enough, as a UTF-8 sequence has at most three such bytes. With
    // 65534 letters and then C3 A9, s[65535] is A9, so n drops to 65534 and the C3 goes too.
    for (int back = 0; back < 3 && continuation(n); ++back) --n;
    if (continuation(n)) n = kWireField16Max;  // not UTF-8 here: cut at the byte limit
    return s.substr(0, n);
}

// The kind byte as one character (U+0000 to U+00FF), double-quoted with escapes.
std::string quoteKind(uint8_t kind) {
    std::string ch;
    if (kind < 0x80) {
        ch.push_back(static_cast<char>(kind));
    } else {
        // From 0x80 up the character takes two UTF-8 bytes, since a lone byte would not be valid
        // text for Quote. 0xE9 gives C3 A9.
        ch.push_back(static_cast<char>(0xC0 | (kind >> 6)));
        ch.push_back(static_cast<char>(0x80 | (kind & 0x3F)));
    }
    return base::strconv::Quote(ch);
}

}  // namespace

namespace internal {

void putU32(std::string& out, uint32_t v) {
    out.push_back(static_cast<char>((v >> 24) & 0xFF));
    out.push_back(static_cast<char>((v >> 16) & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
    out.push_back(static_cast<char>(v & 0xFF));
}

uint32_t getU32(std::string_view b) {
    // Each byte is widened to uint32_t before its shift; shifting a promoted signed int left by 24
    // could run into the sign bit.
    return (uint32_t{static_cast<uint8_t>(b[0])} << 24) |
           (uint32_t{static_cast<uint8_t>(b[1])} << 16) |
           (uint32_t{static_cast<uint8_t>(b[2])} << 8) | static_cast<uint8_t>(b[3]);
}

}  // namespace internal

using internal::getU32;
using internal::putU32;

std::string wireEncode(uint8_t kind, std::string_view target, const Msg& msg, const CallerID& as) {
    const bool routed = kind == kKindRoute;
    std::string_view err = fitField16(msg.Err);
    // For other kinds the target is dropped without an error.
    std::string_view tgt = routed ? fitField16(target) : std::string_view();
    const std::string& data = msg.Data.str();

    std::string out;
    // An account trailer is not counted here; appending it may make the string grow once more.
    out.reserve(kWireHeader + 2 + err.size() + (routed ? 2 + tgt.size() : 0) + 4 + data.size());
    out.push_back('S');
    out.push_back('V');
    out.push_back(static_cast<char>(kWireVersion));
    out.push_back(static_cast<char>(kind));
    putU32(out, msg.TxID);
    putU32(out, msg.Ordinal);
    // -15 is written as FF FF FF F1, and 0x100000005 as 5.
    putU32(out, static_cast<uint32_t>(msg.Code));  // the low 32 bits, two's complement
    putU16(out, static_cast<uint32_t>(err.size()));
    out.append(err);
    if (routed) {
        putU16(out, static_cast<uint32_t>(tgt.size()));
        out.append(tgt);
    }
    // NOTE: a Data of 4 GiB or more cannot be framed anyway (the frame cap is 64 MiB).
    putU32(out, static_cast<uint32_t>(data.size()));
    out.append(data);
    if (!as.system()) {
        std::string_view account = fitField16(as.account);
        out.push_back(static_cast<char>(kWireAccount));
        putU16(out, static_cast<uint32_t>(account.size()));
        out.append(account);
        out.push_back(static_cast<char>(as.rootOrOwner ? kAccountRootOrOwner : 0));
    }
    return out;
}

std::string encodeWire(const Msg& msg, const CallerID& as) {
    return wireEncode(kKindMsg, {}, msg, as);
}

std::string encodeRoute(std::string_view target, const Msg& msg, const CallerID& as) {
    return wireEncode(kKindRoute, target, msg, as);
}

// The result points into `bytes`, which must outlive it. The claimed length is compared with what
// is left before it is used, so a wrong length becomes an error instead of a shortened text.
Result<WireField> wireField16(std::string_view bytes, std::string_view label) {
    if (bytes.size() < 2)
        return malformed(base::Sprintf("svc: envelope truncated before %s", label));
    uint32_t len = getU16(bytes);
    std::string_view after = bytes.substr(2);
    if (len > after.size())
        return malformed(
            base::Sprintf("svc: %s claims %d bytes, %d present", label, len, after.size()));
    return WireField{after.substr(0, len), after.substr(len)};
}

Result<WireEnvelope> wireDecode(std::string_view bytes) {
    // From here on the fixed offsets up to byte 15 can be read without further checks.
    if (bytes.size() < kWireHeader) return malformed("svc: envelope too short");
    if (bytes[0] != 'S' || bytes[1] != 'V')
        return malformed("svc: not an IPC envelope (bad magic)");
    uint8_t version = static_cast<uint8_t>(bytes[2]);
    if (version != kWireVersion)
        return malformed(
            base::Sprintf("svc: envelope version %d, this build speaks %d", version, kWireVersion));
    WireEnvelope env;
    // The kind is not checked here: unknown ones decode like 'M', and the wrappers refuse what
    // they do not expect.
    env.kind = static_cast<uint8_t>(bytes[3]);
    env.msg.TxID = getU32(bytes.substr(4));
    env.msg.Ordinal = getU32(bytes.substr(8));
    // Going through int32_t restores negative codes: FF FF FF F1 becomes -15 rather than
    // 4294967281.
    env.msg.Code = static_cast<int32_t>(getU32(bytes.substr(12)));  // sign-extended

    WireField err = TRY(wireField16(bytes.substr(kWireHeader), "err"));
    std::string_view rest = err.rest;
    if (env.kind == kKindRoute) {
        WireField target = TRY(wireField16(rest, "target"));
        env.target = std::string(target.text);
        rest = target.rest;
    }
    if (rest.size() < 4) return malformed("svc: envelope truncated before payload");
    uint32_t len = getU32(rest);
    rest.remove_prefix(4);
    if (len > rest.size())
        return malformed(
            base::Sprintf("svc: payload claims %d bytes, %d present", len, rest.size()));
    env.msg.Err = std::string(err.text);
    // A zero length leaves Data as Msg{} has it, so an absent payload decodes to an empty one.
    if (len > 0) env.msg.Data = base::json::RawJSON(std::string(rest.substr(0, len)));
    rest.remove_prefix(len);
    // An account trailer counts only when it is whole; other bytes are ignored as before.
    if (!rest.empty() && static_cast<uint8_t>(rest[0]) == kWireAccount) {
        // No TRY here, as a broken trailer must not fail the message. Unless the name is non-empty
        // and a flags byte follows it, env.as keeps its default, the system.
        auto account = wireField16(rest.substr(1), "account");
        if (account.ok() && !account->text.empty() && account->rest.size() >= 1) {
            env.as.account = std::string(account->text);
            env.as.rootOrOwner =
                (static_cast<uint8_t>(account->rest[0]) & kAccountRootOrOwner) != 0;
        }
    }
    return env;
}

Result<WireEnvelope> decodeMessage(std::string_view bytes) {
    WireEnvelope env = TRY(wireDecode(bytes));
    if (env.kind != kKindMsg)
        return malformed(
            base::Sprintf("svc: expected a message envelope, got kind %s", quoteKind(env.kind)));
    return env;
}

// Drops the account; a receiver that needs to know the caller uses decodeMessage.
Result<Msg> decodeWire(std::string_view bytes) {
    WireEnvelope env = TRY(decodeMessage(bytes));
    return std::move(env.msg);
}

Result<RoutedMsg> decodeRoute(std::string_view bytes) {
    WireEnvelope env = TRY(wireDecode(bytes));
    if (env.kind != kKindRoute)
        return malformed(
            base::Sprintf("svc: expected a routed envelope, got kind %s", quoteKind(env.kind)));
    return RoutedMsg{std::move(env.target), std::move(env.msg), std::move(env.as)};
}

}  // namespace zelko::svc
