#pragma once

// A list of one-line texts with one selected row, scrolled so that the selection stays in view.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/ui/ui.h"

namespace zelko::ui {

class List final : public box {
  public:
    std::vector<std::string> Items;
    int Sel = 0;   // the selected index; −1 once a move finds the list empty
    int top = 0;   // the first visible index
    int RowH = 0;  // row height; 0 or less means 16
    std::function<void(int index)> OnSelect;  // may be empty

    // Moves the selection by n rows, stopping at the first and the last, and scrolls it into
    // view.
    void Move(int n);
    // Calls OnSelect with the selection when it is a valid index.
    void Activate();

    // A click on a row selects it and calls OnSelect; a click anywhere inside the box is
    // consumed, below the last item too.
    bool Click(int x, int y) override;
    void Draw(wm::Canvas& c) override;

  private:
    int rowHeight() const;
    void keepVisible();
};

}  // namespace zelko::ui
