#pragma once

// A multi-line text editor with line numbers, syntax colours, save, run and assist hooks, and
// live Vietnamese input: with Telex or VNI switched on (Ctrl + Space), the word being typed is
// converted afresh after every key.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/ui/ui.h"
#include "hid/input/input.h"

namespace zelko::ui {

class TextEdit final : public box {
  public:
    using Hook = std::function<void(const std::vector<std::string>& lines)>;

    std::string Lang;                    // as CodeView's
    std::vector<std::string> Lines{""};  // never empty
    bool Dirty = false;                  // changed since the last save or SetText
    Hook OnSave, OnRun, OnAssist;        // Ctrl + S, Ctrl + R, Ctrl + K; each may be empty

    // The editor's own state.
    int cx = 0;  // the cursor's byte offset in its line
    int cy = 0;  // the cursor's line
    int top = 0;
    bool shift = false, ctrl = false;
    int imeMode = 0;     // 0 off, 1 Telex, 2 VNI
    std::string imeRaw;  // the raw keys of the word being composed
    int imeStart = 0;    // where that word starts in the cursor line

    // Replaces the text (tabs as four spaces), cursor and scroll at the start, not dirty.
    void SetText(std::string_view text);
    // The lines joined with "\n".
    std::string Text() const;
    // The cursor line, or "" when the cursor is on no line.
    std::string CopyLine() const;
    // Inserts `text` at the cursor (tabs as four spaces, "\n" splitting lines as Enter does);
    // the cursor ends after it.
    void Paste(std::string_view text);
    // One input event; only its code and value are read.
    void Key(const input::Event& e);

    // Consumed when inside the box; the cursor stays where it is.
    bool Click(int x, int y) override;
    void Draw(wm::Canvas& c) override;

  private:
    void endComposition() { imeRaw.clear(); }
    void clampCursor();
    void moveKey(uint16_t code);
    void ctrlKey(uint16_t code);
    void character(char32_t ch);
    void insert(std::string_view bytes);
    void splitLine();
    void backspace();
    void imeRender();
};

// One empty line, the cursor at (0, 0), the input method off.
std::unique_ptr<TextEdit> NewTextEdit();

}  // namespace zelko::ui
