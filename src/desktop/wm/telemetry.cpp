// Compositor telemetry, the debug overlay and the console log.

#include "desktop/wm/wm.h"

namespace zelko::wm {

void WM::SetDebugMeta(const std::string&, const std::string&, int, int, double, double) {}
DebugInfo WM::DebugSnapshot() {
    return {};
}
std::vector<SurfaceInfo> WM::buildSurfaces() {
    return {};
}
void WM::logEvent(const input::Event&) {}
void WM::logEventLine(const std::string&) {}
void WM::notePointerSyn(int, int, bool, bool) {}
void WM::toggleDebugOverlay() {}
void WM::drawDebugOverlay() {}
std::string WM::debugPathLabel() {
    return {};
}
void WM::toggleConsoleLog() {}
void WM::logPresent(const std::string&, base::MonoTime, const std::string&) {}
void WM::logSynSkip(bool, int, int) {}
void DebugState::beginFrame() {}
void DebugState::incDraw() {}
void DebugState::endFrame(base::MonoTime, base::MonoTime, int, int, int, uint32_t) {}
double damagePercent(int, int, int, uint32_t) {
    return 0;
}
std::string formatInputEvent(uint16_t, uint16_t, int32_t) {
    return {};
}
std::string keyName(uint16_t) {
    return {};
}
std::string formatDirtyLayers(uint32_t) {
    return {};
}
bool wmLogEnabled() {
    return false;
}
void LogCompositorBanner(int, int, const std::string&) {}

}  // namespace zelko::wm
