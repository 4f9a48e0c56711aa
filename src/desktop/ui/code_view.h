#pragma once

// A read-only view of text: numbered lines with syntax colours, or a diff coloured by the
// first character of each line.

#include <string>
#include <string_view>
#include <vector>

#include "desktop/ui/ui.h"

namespace zelko::ui {

class CodeView final : public box {
  public:
    std::vector<std::string> Lines;
    int top = 0;        // the first visible line
    bool Diff = false;  // colour as a diff: "+" added, "-" removed, two spaces context
    std::string Lang;   // "go" for Go's colouring; anything else takes the scripting language's

    // Shows `text` from its first line, every tab as four spaces.
    void SetText(std::string_view text);
    // Scrolls by n lines, within the first and the last line.
    void Scroll(int n);

    // Consumed when inside the box; the view has nothing to do with it.
    bool Click(int x, int y) override;
    void Draw(wm::Canvas& c) override;
};

}  // namespace zelko::ui
