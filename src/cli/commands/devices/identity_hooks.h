#pragma once

// What start-up knows of this process that device-id shows: the boot profile and the
// machine's fingerprint. Start-up sets them; a shell anywhere else sees a development host
// with nothing known of its machine.

#include <functional>
#include <string>

namespace zelko::commands::devices {

struct MachineIdentity {
    std::string machineID;  // "" when nothing is known
    std::string label;      // the device name
};

struct IdentityHooks {
    int profile = 0;  // 0 development host, 1 live USB, 2 installed disk; others exist
    std::function<MachineIdentity()> fingerprint;
};

IdentityHooks CurrentIdentityHooks();
void SetIdentityHooks(IdentityHooks hooks);

}  // namespace zelko::commands::devices
