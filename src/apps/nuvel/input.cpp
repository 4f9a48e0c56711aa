// The browser's keys, clicks, wheel, forms and find, all on the window thread.

#include "apps/nuvel/internal/browser.h"

namespace zelko::nuvel::internal {

void browserApp::browserOnKey(const input::Event&) {}
void browserApp::keyAddress(const input::Event&) {}
void browserApp::keyPage(const input::Event&) {}
void browserApp::keyForm(const input::Event&) {}
void browserApp::keyFind(const input::Event&) {}
void browserApp::click(int, int) {}
void browserApp::scroll(int64_t) {}
void browserApp::submitForm(int) {}
void browserApp::recomputeFindMatches() {}
void browserApp::scrollToCurrentMatch() {}

}  // namespace zelko::nuvel::internal
