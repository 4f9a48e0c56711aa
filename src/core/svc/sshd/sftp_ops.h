/*
 * Fixes the numbers that go on the wire: packet types fit one byte, while status codes and flag
 * words take 32 bits. Types and statuses are compared as whole values, whereas open and attribute
 * flags are single bits meant to be joined with |.
 */
#pragma once

// The packet types, status codes and flags of SFTP version 3; the subsystem and its test
// clients name them here.

#include <cstdint>

namespace zelko::svc::ops::sftp {

// Requests.
inline constexpr uint8_t kInit = 1;
inline constexpr uint8_t kOpen = 3;
inline constexpr uint8_t kClose = 4;
inline constexpr uint8_t kRead = 5;
inline constexpr uint8_t kWrite = 6;
inline constexpr uint8_t kLstat = 7;
inline constexpr uint8_t kFstat = 8;
inline constexpr uint8_t kSetstat = 9;
inline constexpr uint8_t kFsetstat = 10;
inline constexpr uint8_t kOpendir = 11;
inline constexpr uint8_t kReaddir = 12;
inline constexpr uint8_t kRemove = 13;
inline constexpr uint8_t kMkdir = 14;
inline constexpr uint8_t kRmdir = 15;
inline constexpr uint8_t kRealpath = 16;
inline constexpr uint8_t kStat = 17;
inline constexpr uint8_t kRename = 18;
inline constexpr uint8_t kReadlink = 19;
inline constexpr uint8_t kSymlink = 20;

// Replies.
inline constexpr uint8_t kVersion = 2;
// Apart from kVersion, reply types start above 100, so they can't be mistaken for a request type.
inline constexpr uint8_t kStatus = 101;
inline constexpr uint8_t kHandle = 102;
inline constexpr uint8_t kData = 103;
inline constexpr uint8_t kName = 104;
inline constexpr uint8_t kAttrs = 105;

// Status codes.
inline constexpr uint32_t kOk = 0;
inline constexpr uint32_t kEof = 1;
inline constexpr uint32_t kNoSuchFile = 2;
inline constexpr uint32_t kPermissionDenied = 3;
inline constexpr uint32_t kFailure = 4;
inline constexpr uint32_t kOpUnsupported = 8;

// Open flags.
inline constexpr uint32_t kOpenRead = 0x01;
// Write, create and exclusive together give 0x02 | 0x08 | 0x20 = 0x2a.
inline constexpr uint32_t kOpenWrite = 0x02;
inline constexpr uint32_t kOpenAppend = 0x04;
inline constexpr uint32_t kOpenCreate = 0x08;
inline constexpr uint32_t kOpenTruncate = 0x10;
inline constexpr uint32_t kOpenExclusive = 0x20;

// Attribute flags.
inline constexpr uint32_t kAttrSize = 0x1;
// Each set bit announces fields after the flag word, in the order of the bits.
inline constexpr uint32_t kAttrOwner = 0x2;
inline constexpr uint32_t kAttrPerm = 0x4;
inline constexpr uint32_t kAttrTimes = 0x8;

}  // namespace zelko::svc::ops::sftp
