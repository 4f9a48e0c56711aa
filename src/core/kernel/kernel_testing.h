#pragma once

// Test helpers for the kernel: what the calls cannot do on their own, such as making a
// handle with fewer rights than its creator got.

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

#include "core/kernel/i18n.h"
#include "core/kernel/kernel.h"

namespace zelko::kernel {

class KernelTestPeer {
  public:
    // Grants the owner of `holder` another handle to the object `source` names in the same
    // table, with `rights`; 0 when `source` is not there.
    static Handle grant(Kernel& k, Handle holder, Handle source, Rights rights) {
        std::shared_ptr<process> owner = k.slabLookup(holder);
        if (owner == nullptr) return 0;
        base::WriterLock lock(k.mu_);
        const handleEntry* e = owner->handles.find(source);
        if (e == nullptr) return 0;
        std::shared_ptr<kernelObject> obj = e->obj;
        return k.grantHandle(owner, std::move(obj), rights);
    }
};

// A freshly booted kernel per test, with calls issued as its root process.
class BootedKernelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        BootResult b = Boot();
        k = std::move(b.kernel);
        root = b.root;
    }
    SyscallResult call(int64_t number, const SyscallArgs& args = {}) {
        return k->Syscall(root, number, args);
    }

    std::unique_ptr<Kernel> k;
    Handle root = 0;
};

// Switches the locale for one scope and returns to English after it.
class LocaleGuard {
  public:
    explicit LocaleGuard(std::string_view locale) { internal::setLocaleForTest(locale); }
    ~LocaleGuard() { internal::setLocaleForTest("en"); }
    LocaleGuard(const LocaleGuard&) = delete;
    LocaleGuard& operator=(const LocaleGuard&) = delete;
};

}  // namespace zelko::kernel
