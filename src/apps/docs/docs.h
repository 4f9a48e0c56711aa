#pragma once

// The documentation of the system on the desktop: the Docs list window of every manual page
// and embedded document, a viewer window for one of them, and the full-text index over the
// same texts that the desktop's search overlay asks through SearchHook.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "apps/searchd/searchd.h"
#include "desktop/wm/window.h"

namespace zelko::wm {
class WM;
}

namespace zelko::docs {

// A new index of every manual page (path its name, title "name(section)") and every
// embedded document (path "doc:" and its file name, title its first heading).
std::unique_ptr<searchd::Index> BuildIndex();

// Makes `idx` the documentation index that SearchHook searches; the desktop stores the
// result of BuildIndex here when it starts, before it installs the hook.
void SetIndex(std::shared_ptr<const searchd::Index> idx);

// Up to n launcher entries for the documents matching the query, searched in its VNI and
// Telex conversions first and then as typed, each path once; none when n ≤ 0 or before an
// index is set. Safe from any thread.
std::vector<wm::App> SearchHook(const std::string& query, int n);

// The Docs list window; a click on a row opens its viewer on `w` (borrowed, may be null:
// then clicks open nothing).
std::unique_ptr<wm::Window> New(wm::WM* w);

// A window showing one manual page (path its name) or embedded document ("doc:" and its
// file name), or the not-found line.
std::unique_ptr<wm::Window> NewViewer(std::string path, std::string title);

// The first non-empty "#" heading of a Markdown text, or `fallback`.
std::string mdTitle(std::string_view text, std::string_view fallback);

// The text as display lines of at most `width` bytes, broken at blanks where one is found.
std::vector<std::string> wrapText(std::string_view text, size_t width);

}  // namespace zelko::docs
