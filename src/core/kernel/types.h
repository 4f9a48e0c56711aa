#pragma once

// The kernel's shared vocabulary: handles, koids, rights, object types and call statuses.

#include <cstdint>
#include <string>
#include <string_view>

namespace zelko::kernel {

// A handle value: the low 32 bits of the program-wide handle counter; 0 names nothing.
using Handle = int32_t;
// An object id from the program-wide koid counter; 0 names nothing.
using Koid = uint64_t;

// The outcome of a kernel call; also the number carried in the Code of a service reply.
class Status {
  public:
    constexpr Status() = default;
    constexpr explicit Status(int32_t code) : code_(code) {}

    constexpr int32_t Code() const { return code_; }
    constexpr bool IsOK() const { return code_ == 0; }
    // The code's text in the current locale, else in English, else "error(<code>)".
    std::string Error() const;

    friend constexpr bool operator==(Status, Status) = default;

    static const Status OK;
    static const Status BadHandle;
    static const Status BadState;
    static const Status InvalidArgs;
    static const Status NotFound;
    static const Status NoMemory;
    static const Status AccessDenied;
    static const Status AlreadyExists;
    static const Status NotSupported;
    static const Status BufferTooSmall;
    static const Status PeerClosed;
    static const Status TimedOut;
    static const Status InternalError;
    static const Status ShouldWait;
    static const Status Canceled;
    static const Status Unavailable;
    static const Status IOError;
    static const Status OutOfRange;

  private:
    int32_t code_ = 0;
};

inline constexpr Status Status::OK{0};
inline constexpr Status Status::BadHandle{-1};
inline constexpr Status Status::BadState{-2};
inline constexpr Status Status::InvalidArgs{-3};
inline constexpr Status Status::NotFound{-4};
inline constexpr Status Status::NoMemory{-5};
inline constexpr Status Status::AccessDenied{-6};
inline constexpr Status Status::AlreadyExists{-7};
inline constexpr Status Status::NotSupported{-8};
inline constexpr Status Status::BufferTooSmall{-9};
inline constexpr Status Status::PeerClosed{-10};
inline constexpr Status Status::TimedOut{-11};
inline constexpr Status Status::InternalError{-12};
inline constexpr Status Status::ShouldWait{-13};
inline constexpr Status Status::Canceled{-14};
inline constexpr Status Status::Unavailable{-15};
inline constexpr Status Status::IOError{-16};
inline constexpr Status Status::OutOfRange{-17};

// Kernel object types by number; any other value has the name "none".
enum class ObjectType : int32_t {
    None = 0,
    Process = 1,
    Thread = 2,
    Vmo = 3,
    Channel = 4,
    Port = 5,
    Interrupt = 6,
    Timer = 7,
    Event = 8,
    Job = 9,
    Log = 10,
    Socket = 11,
    Vmar = 12,
};

// The type's name ("process", "log", ...), or "none"; never translated.
std::string_view String(ObjectType type);

// A set of handle rights, tested one bit at a time with Has.
enum class Rights : uint32_t {};

inline constexpr Rights RightNone{0};
inline constexpr Rights RightRead{0x02};
inline constexpr Rights RightWrite{0x04};
inline constexpr Rights RightSpare{0x08};  // carried in the full set, tested by no call
inline constexpr Rights RightDuplicate{0x10};
inline constexpr Rights RightTransfer{0x20};
inline constexpr Rights RightSignal{0x40};
inline constexpr Rights RightWait{0x80};
inline constexpr Rights RightManage{0x100};
// What the creator of an object and a process's handle to itself carry.
inline constexpr Rights RightsAll{0x1FE};

constexpr Rights operator|(Rights a, Rights b) {
    return Rights{static_cast<uint32_t>(a) | static_cast<uint32_t>(b)};
}
constexpr Rights operator&(Rights a, Rights b) {
    return Rights{static_cast<uint32_t>(a) & static_cast<uint32_t>(b)};
}
constexpr Rights operator~(Rights a) {
    return Rights{~static_cast<uint32_t>(a)};
}
constexpr Rights& operator|=(Rights& a, Rights b) {
    return a = a | b;
}
constexpr Rights& operator&=(Rights& a, Rights b) {
    return a = a & b;
}
constexpr uint32_t Bits(Rights r) {
    return static_cast<uint32_t>(r);
}
// True when `have` holds every bit of `want`.
constexpr bool Has(Rights have, Rights want) {
    return (have & want) == want;
}

// Levels of the kernel log; any other number renders as "?".
enum class logLevel : int32_t {
    Trace = 0,
    Debug = 1,
    Info = 2,
    Warn = 3,
    Error = 4,
};

}  // namespace zelko::kernel
