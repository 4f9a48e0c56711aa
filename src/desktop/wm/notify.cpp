// Notification cards, the marquee and the kernel-log watcher.

#include "desktop/wm/wm.h"

namespace zelko::wm {

void WM::NotifyApp(notifyLevel, const std::string&, const std::string&, const std::string&) {}
void WM::Notify(const std::string&, const std::string&) {}
bool WM::pruneNotifs() {
    return false;
}
bool WM::notifyAnimating() {
    return false;
}
std::vector<notifCard> WM::notifLayout() {
    return {};
}
void WM::drawNotifications() {}
Rect WM::notifyRect() {
    return {};
}
bool WM::regionHitsNotify(Rect) {
    return false;
}
bool WM::notifyPress(int, int) {
    return false;
}
void WM::removeNotif(const notification*) {}
void WM::beginMarquee(int, int) {}
void WM::marqueeFollow() {}
void WM::endMarquee() {}
Rect WM::marqueeRect() const {
    return {};
}
std::set<int> WM::tilesIn(Rect) const {
    return {};
}
bool WM::openChosen() {
    return false;
}
void WM::drawMarquee() {}
bool WM::tileChosen(int) const {
    return false;
}
void WM::watchKernelEvents(base::CancelToken&) {}
int notifySlideOffset(base::MonoTime, const notification&) {
    return 0;
}
std::vector<std::string> wrapText(font::Face*, std::string_view, int) {
    return {};
}
std::optional<KmsgRecord> parseKmsg(std::string_view) {
    return std::nullopt;
}

}  // namespace zelko::wm
