#pragma once

// Boot configuration: the kernel command-line keys that become environment variables, the
// boot profile and state directory of this process, and the boot-menu table with its lookup.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"

namespace zelko::boot {

// How this process was started; a signed integer, so values outside the three exist.
enum Profile : int {
    ProfileDevHost = 0,        // started by hand on a development host
    ProfileLiveUSB = 1,        // the init process, or its worker, with no data partition
    ProfileInstalledDisk = 2,  // the init process, or its worker, with the data partition
};

// "dev-host", "live-usb", "installed-disk"; "unknown" for any other value.
std::string_view String(Profile profile);

// "Zelko USB" for a live USB, "RadEre" for an installed disk, "Zelko" otherwise.
std::string_view ProductName(Profile profile);

// The action number of a boot-menu entry, 1 to 11.
using MenuAction = int;

// One row of the boot-menu table.
struct MenuItem {
    MenuAction Action;
    std::string_view Key;  // shown before the entry
    std::string_view Name;
    std::string_view Desc;
    std::vector<std::string_view> Aliases;  // words that select the entry, the key first
};

// The eleven rows of the boot menu, in printed order.
const std::vector<MenuItem>& Menu();

// The build's default menu entry, named by one of its aliases ("desktop" unless the build
// says otherwise).
std::string_view BootMenu();

// The variables that the known keys of a kernel command line set, by variable name. Unknown
// keys, fields without "=" and flag keys whose value is not exactly "1" are skipped; a later
// field overrides an earlier one.
std::map<std::string, std::string> ParseKernelCmdline(std::string_view cmdline);

// The action whose alias equals the choice, compared trimmed and without regard to case;
// 0 and false when none does.
struct MenuChoice {
    MenuAction action = 0;
    bool found = false;
};
MenuChoice MenuActionFor(std::string_view choice);
// True when `choice` selects exactly `action`.
bool MenuMatches(std::string_view choice, MenuAction action);
// The key of the row that BootMenu selects, "" when it selects none. The profile does not
// change the answer.
std::string DefaultMenu(Profile profile);
// "[1-" + the key of the last row + "]".
std::string ConsoleMenuPrompt();

// Whether first-boot owner set-up is skipped for this profile (ZELKO_SKIP_PROVISION = "1",
// a dev host, or a live USB with ZELKO_ALLOW_INSECURE_DEFAULT_USERS = "1").
bool SkipOwnerWizard(Profile profile);

// The data partition as boot sees it; supplied by the disk layer.
struct DataPartition {
    // Mounts the data partition when there is one; gives its mount point, or "" when
    // there is none or it cannot be mounted (the mounter prints its own messages).
    std::function<std::string()> mount;
    // Checks the install manifest "install.json" of a state directory; a missing manifest
    // fails with NotFound. May be empty: nothing is checked.
    std::function<base::Result<void>(const std::string& stateDir)> validateManifest;
};

// The profile this process runs under and its state directory.
struct Resolved {
    Profile profile;
    std::string stateDir;
};

// Works out the profile and state directory from ZELKO_STATE_DIR, the process id,
// ZELKO_ROLE and HOME; only the init process or its worker mounts the data partition
// (creating "<mount>/.zelko" at 0700). A damaged install manifest is reported on `errors`
// as "boot: install manifest: <error>". Never fails.
Resolved Resolve(const DataPartition& data, base::Writer& errors);

// The device label of an installed machine: "kiv-" + adjective + "-" + noun, picked by the
// low five bits of byte 3 and byte 0 of the disk GUID as stored.
std::string DeviceLabelFromGUID(const std::array<uint8_t, 16>& guid);

namespace internal {

// What Resolve reads of the process.
struct ProcessFacts {
    std::string stateDirEnv;  // ZELKO_STATE_DIR
    std::string home;         // HOME
    std::string role;         // ZELKO_ROLE
    int pid = 0;

    static ProcessFacts Current();
};

Resolved resolveWith(const ProcessFacts& facts, const DataPartition& data, base::Writer& errors);
// The key of the row that `bootMenu` selects, "" when it selects none.
std::string defaultMenuFor(std::string_view bootMenu);

}  // namespace internal

}  // namespace zelko::boot
