#pragma once

// Builds a fresh service object from its name alone, for a child process in service mode and
// for PID 1's test of whether a name can run in a child process.

#include <functional>
#include <memory>
#include <string_view>

#include "core/svc/proto.h"

namespace zelko::svc {

// A fresh service for `name` (matched exactly), or null when the name cannot be built.
// `caller` may be null when the object is only built to learn whether it can be; `arg` means
// what the named service takes it as.
std::unique_ptr<Service> BuildService(std::string_view name, Caller* caller, std::string_view arg);

// Whether BuildService can build `name` with no caller and an empty argument: whether it may
// run in a child process.
bool Isolatable(std::string_view name);

// Installs the builder used for "compositor". Process-wide; installed once at start, before
// any service is built, and read without a lock.
void RegisterCompositorBuilder(std::function<std::unique_ptr<Service>(Caller*, std::string_view)>);

// Installs the builder used for every name the factory's own table does not hold; it gives
// null for a name that is not an application's. Same rules as RegisterCompositorBuilder.
void RegisterAppBuilder(
    std::function<std::unique_ptr<Service>(std::string_view name, Caller*, std::string_view)>);

}  // namespace zelko::svc
