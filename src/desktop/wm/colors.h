#pragma once

// The package colours of the desktop, as framebuffer colours 0xAARRGGBB.

#include <string>

#include "graphics/framebuffer/framebuffer.h"

namespace zelko::wm {

inline constexpr framebuffer::Color kColOverlayPanel = 0xff080c12;
inline constexpr framebuffer::Color kColOverlayText = 0xffb8c8d8;
inline constexpr framebuffer::Color kColOverlayHead = 0xff4f9dff;
inline constexpr framebuffer::Color kColOceanTop = 0xff042848, kColOceanBottom = 0xff010612;
inline constexpr framebuffer::Color kColForestTop = 0xff0e220e, kColForestBottom = 0xff020803;
inline constexpr framebuffer::Color kColSkyTop = 0xff3a7bd6, kColSkyBottom = 0xffd8a86a;
inline constexpr framebuffer::Color kColJadeTop = 0xff031410, kColJadeMid = 0xff2ad4b0,
                                    kColJadeBottom = 0xff010a08;
inline constexpr framebuffer::Color kColDuskTop = 0xff100822, kColDuskMid = 0xffe86a4a,
                                    kColDuskBottom = 0xff1a0812;
inline constexpr framebuffer::Color kColGlyphBg = 0xff0a1320;
inline constexpr framebuffer::Color kColTileLabel = 0xffcdd9e8;
inline constexpr framebuffer::Color kColMarqueeBorder = 0xff7cc0ff;
inline constexpr framebuffer::Color kColChosen = 0xff4f9dff;
inline constexpr framebuffer::Color kColFrame = 0xff3a4a5e;
inline constexpr framebuffer::Color kColDockRunning = 0xffffffff;
inline constexpr framebuffer::Color kColContentBg = 0xff121820;
inline constexpr framebuffer::Color kColPointer = 0xffffffff;

// The tile colour of an application by name; others take entry (index mod 6) of the
// fallback palette.
framebuffer::Color tileColor(const std::string& name, int index);

// What a home tile or a dock slot shows for an application: its colour and the glyph
// centred on it.
struct tileIcon {
    framebuffer::Color color = 0;
    std::string glyph;  // one character; the name's first one when the table has none
    bool operator==(const tileIcon&) const = default;
};
// The icon of the application `name` in tile or dock slot `index`.
tileIcon iconFor(const std::string& name, int index);
// The version-control application, which always shows the heart glyph instead of its icon.
bool isVCSApp(const std::string& name);

}  // namespace zelko::wm
