// The stack: a display, the input devices and the console opened together.
#include <linux/kd.h>
#include <unistd.h>

#include "apps/radere/internal/devices.h"
#include "apps/radere/radere.h"
#include "hid/input/input.h"

namespace zelko::radere {

namespace {

enum class CloseOnInputFailure { No, Yes };

// Steps 2-5 of opening a stack around a display: the saved scale, the input devices, the
// console.
base::Result<Stack> finishStack(std::shared_ptr<Display> d, CloseOnInputFailure closeOnFailure) {
    if (const int s = LoadDisplaySettings(); s > 1) d->fb->SetScale(s);
    auto dev = internal::CurrentDevices().openInput();
    if (!dev.ok()) {
        // The input's error is the one reported; the display goes in any case.
        if (closeOnFailure == CloseOnInputFailure::Yes) (void)d->Close();
        return dev.error();
    }
    Stack st;
    st.display = std::move(d);
    st.input = Input(std::move(dev.value()));
    st.console = ConsoleGuard::Grab();
    return st;
}

}  // namespace

Input::Input() = default;
Input::Input(std::unique_ptr<input::Reader> dev) : dev_(std::move(dev)) {}
Input::~Input() = default;
Input::Input(Input&&) noexcept = default;
Input& Input::operator=(Input&&) noexcept = default;

std::vector<InputDeviceInfo> Input::DeviceList() const {
    std::vector<InputDeviceInfo> out;
    if (!dev_) return out;
    for (const input::DeviceInfo& d : dev_->DeviceList()) out.push_back({d.ID, d.Name, d.Kind});
    return out;
}

void Input::Close() {
    if (!dev_) return;
    dev_->Close();
    dev_.reset();
}

std::unique_ptr<ConsoleGuard> ConsoleGuard::Grab() {
    const internal::Devices& dev = internal::CurrentDevices();
    const int fd = dev.openConsole();
    if (fd < 0) return nullptr;
    if (dev.setConsoleMode(fd, KD_GRAPHICS) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<ConsoleGuard>(new ConsoleGuard(fd));
}

void ConsoleGuard::Release() {
    if (fd_ < 0) return;
    // Back to text mode even if the switch is refused: the descriptor goes either way.
    (void)internal::CurrentDevices().setConsoleMode(fd_, KD_TEXT);
    ::close(fd_);
    fd_ = -1;
}

base::Result<void> Stack::Close() {
    input.Close();
    base::Result<void> first;
    if (display) {
        first = display->Close();
        display.reset();
    }
    console.reset();
    return first;
}

base::Result<Stack> Open(DisplayMode mode) {
    std::shared_ptr<Display> d = TRY(OpenDisplay(mode));
    return finishStack(std::move(d), CloseOnInputFailure::Yes);
}

base::Result<Stack> OpenWithFB(std::shared_ptr<framebuffer::FB> fb) {
    if (!fb) return Open(kModeAuto);
    auto d = std::make_shared<Display>(Display{std::move(fb), std::string(kBackendFB), 0});
    return finishStack(std::move(d), CloseOnInputFailure::No);
}

}  // namespace zelko::radere
