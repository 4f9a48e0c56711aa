#pragma once

// The widget toolkit of application windows: a window hands its content canvas and its clicks
// to a top-level widget, and widgets lay themselves out in rectangles, draw with the canvas's
// 8×8 text and rectangle fills, and say whether they consumed a click. This header holds the
// palette, the widget interface, the layout widgets and Mount; list.h, code_view.h and
// text_edit.h hold the richer ones.
//
// No locks: widgets are used only from their window's callbacks, which run one at a time.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "desktop/wm/window.h"
#include "graphics/framebuffer/framebuffer.h"

namespace zelko::ui {

// The palette, framebuffer colours 0xAARRGGBB shared with the applications.
inline constexpr framebuffer::Color BgColor = 0xFF121820;        // window background
inline constexpr framebuffer::Color TextColor = 0xFFE7EEF6;      // default text
inline constexpr framebuffer::Color DimColor = 0xFF7A8A9A;       // line numbers, diff context
inline constexpr framebuffer::Color AccentColor = 0xFF4F9DFF;    // text cursor, input-method tag
inline constexpr framebuffer::Color SelBgColor = 0xFF1F3A5E;     // selected list row background
inline constexpr framebuffer::Color SelTextColor = 0xFF9FD0FF;   // selected list row text
inline constexpr framebuffer::Color AddColor = 0xFF54D07E;       // diff line starting with "+"
inline constexpr framebuffer::Color DelColor = 0xFFE06D6D;       // diff line starting with "-"
inline constexpr framebuffer::Color ButtonBgColor = 0xFF2F7DE0;  // NewButton's background
inline constexpr framebuffer::Color ButtonFgColor = 0xFFFFFFFF;  // NewButton's label

// What every widget offers. Coordinates are the canvas's own pixels.
class Widget {
  public:
    virtual ~Widget() = default;
    // True when the click at (x, y) was consumed.
    virtual bool Click(int x, int y) = 0;
    virtual void Draw(wm::Canvas& c) = 0;
    virtual void SetRect(int x, int y, int w, int h) = 0;
};

// A widget with the rectangle every widget of this package keeps; SetRect stores it.
class box : public Widget {
  public:
    int x = 0, y = 0, w = 0, h = 0;

    void SetRect(int x, int y, int w, int h) override;
    // Whether (px, py) lies in the half-open rectangle.
    bool hit(int px, int py) const;
};

// One line (or "\n"-separated lines) of bitmap text; never consumes a click.
class Label final : public box {
  public:
    std::string Text;
    framebuffer::Color Color = TextColor;
    int Scale = 1;        // below 1 counts as 1
    bool Center = false;  // centred horizontally in the box (vertically always)

    bool Click(int x, int y) override;
    void Draw(wm::Canvas& c) override;
};

// A filled rectangle with a centred label; a click inside calls OnClick and is consumed.
class Button final : public box {
  public:
    std::string Text;
    std::function<void()> OnClick;  // may be empty
    framebuffer::Color Bg = ButtonBgColor, Fg = ButtonFgColor;
    int Scale = 2;

    bool Click(int x, int y) override;
    void Draw(wm::Canvas& c) override;
};

// Children stacked from the top, each with a fixed height, inside an inner margin.
class Column final : public box {
  public:
    int Pad = 12;  // inner margin on every side
    int Gap = 10;  // between two children

    // Appends `child` with its height; gives the child, which the column owns.
    template <typename W>
    W& Add(std::unique_ptr<W> child, int height) {
        W& ref = *child;
        kids.push_back(sized{std::move(child), height});
        return ref;
    }

    bool Click(int x, int y) override;
    void Draw(wm::Canvas& c) override;

    struct sized {
        std::unique_ptr<Widget> widget;
        int h = 0;
    };
    std::vector<sized> kids;

  private:
    void layout();
};

// Children side by side sharing the width equally, Gap pixels apart.
class Row final : public box {
  public:
    int Gap = 8;

    // Appends `child`; gives the child, which the row owns.
    template <typename W>
    W& Add(std::unique_ptr<W> child) {
        W& ref = *child;
        kids.push_back(std::move(child));
        return ref;
    }

    bool Click(int x, int y) override;
    void Draw(wm::Canvas& c) override;

    std::vector<std::unique_ptr<Widget>> kids;

  private:
    void layout();
};

// A centred label in TextColor.
std::unique_ptr<Label> NewLabel(std::string text, int scale);
// A button in the toolkit's colours at scale 2; `onClick` may be empty.
std::unique_ptr<Button> NewButton(std::string text, std::function<void()> onClick);
// Pad 12, Gap 10, no children.
std::unique_ptr<Column> NewColumn();
// Gap 8, no children.
std::unique_ptr<Row> NewRow();

// A window titled `title` at (x, y) of outer size w × h whose content is `top`: every paint
// fills the canvas with BgColor, gives `top` the whole canvas and draws it, and every click is
// offered to `top`. The window owns `top`; the caller may keep a reference for the window's
// other callbacks. Without a widget the window shows only the background.
std::unique_ptr<wm::Window> Mount(std::string title, int x, int y, int w, int h,
                                  std::unique_ptr<Widget> top);

}  // namespace zelko::ui
