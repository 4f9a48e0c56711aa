#pragma once

// Machine identity without a registry: a machine id that survives reinstalling the software
// on the same disk, a short device label, and the device's Ed25519 key pair kept in the
// state directory.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zelko::hwidentity {

using DiskGUID = std::array<uint8_t, 16>;

// Where the machine facts are read from.
struct Sources {
    // Prefix of "/sys/class/dmi/id", "/sys/class/net", "/etc/machine-id" and
    // "/var/lib/dbus/machine-id"; "" for the machine itself, a fixture tree in tests.
    std::string root;
    // The stored GUID of the disk that carries the data partition, nullopt when there is no
    // install disk. May be empty: no install disk.
    std::function<std::optional<DiskGUID>()> installDiskGUID;
};

// A machine's id and device label.
struct Identity {
    // The install disk's GUID as upper-case 8-4-4-4-12 text; else 32 lower-case hex digits
    // of SHA-256 over the hardware values; "" when nothing is known.
    std::string MachineID;
    // "kiv-<adjective>-<noun>" from the install disk; else the first hardware value cut to
    // 24 bytes; "unknown-device" when nothing is known.
    std::string Label;
    // Whether Label names the machine (the install disk's); otherwise it is a value cut
    // short, and MachineID names the machine whole.
    bool LabelNamesMachine = false;
};

// Never fails: unreadable sources are skipped. Reads the sources on every call.
Identity Fingerprint(const Sources& sources);

// The device's Ed25519 key pair.
struct DeviceKeypair {
    std::string Public;   // 32 bytes
    std::string Private;  // 64 bytes: the seed, then the public key
};

inline constexpr std::string_view kPrivateKeyFile = "device_key.pem";
inline constexpr std::string_view kPublicKeyFile = "device_key.pub";

// The key pair of the state directory `dir` (created at 0700 when missing): reused when
// "device_key.pem" holds one "ED25519 PRIVATE KEY" block of 64 bytes; otherwise a new pair
// is made and written, the private key at 0600 and then the 32 raw public bytes at 0644,
// each durably. Fails with the first error of making the directory, the key or a file.
base::Result<DeviceKeypair> EnsureDeviceKeypair(std::string_view dir);

namespace internal {

// The first of `paths` (each under `root`) that reads and is not empty after trimming, its
// content trimmed; "" when none does.
std::string readFirst(std::string_view root, const std::vector<std::string_view>& paths);
// The first real hardware address under root + "/sys/class/net", or "".
std::string firstMAC(std::string_view root);

// One PEM block of `type` without headers, 64 base64 characters a line.
base::Result<std::string> encodePEM(std::string_view type, std::string_view bytes);
// The first PEM block of `text`.
struct PEMBlock {
    std::string type;
    std::string bytes;
};
base::Result<PEMBlock> decodePEM(std::string_view text);

}  // namespace internal

}  // namespace zelko::hwidentity
