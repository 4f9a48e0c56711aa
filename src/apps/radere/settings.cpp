// The display settings file: the saved display scale.
#include <cerrno>
#include <cstdio>

#include "apps/radere/internal/devices.h"
#include "apps/radere/radere.h"
#include "base/file.h"
#include "base/json.h"

namespace zelko::radere {

ZELKO_JSON_FIELDS(DisplaySettings, (Scale, "scale"))

namespace {

constexpr size_t kSettingsLimit = 64 << 10;

std::string settingsPath() {
    return base::JoinPath(internal::CurrentDevices().settingsDir, "display.json");
}

}  // namespace

int ParseDisplaySettings(std::string_view text) {
    DisplaySettings s;
    // A scale that is no int (a fraction, a huge number, a string) fails to decode.
    if (!base::json::Unmarshal(text, s).ok()) return 1;
    return s.Scale > 0 ? s.Scale : 1;
}

int LoadDisplaySettings() {
    auto text = base::ReadRegularFile(settingsPath(), kSettingsLimit);
    return text.ok() ? ParseDisplaySettings(*text) : 1;
}

base::Result<void> SaveDisplaySettings(int n) {
    if (n <= 0) n = 1;
    const std::string text = "{\n  \"scale\": " + std::to_string(n) + "\n}";
    TRY(base::MkdirAll(internal::CurrentDevices().settingsDir, 0755));
    const std::string path = settingsPath();
    const std::string tmp = path + ".tmp";
    TRY(base::WriteFile(tmp, text, 0644));
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        return base::Error::FromErrno("rename " + tmp, errno);
    }
    return {};
}

}  // namespace zelko::radere
