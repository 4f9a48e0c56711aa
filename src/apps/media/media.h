#pragma once

// The desktop's media applications: the image viewer, the video player, the tune player, and
// the picture scaling that the viewer and the video player share.

#include <memory>
#include <string>

#include "graphics/image/image.h"

namespace zelko::wm {
struct Window;  // desktop/wm/window.h
}

namespace zelko::mediaapps {

// The desktop's "Image Viewer": a 480×360 window at (90, 60) browsing the file tree from "/"
// through the file service, one picture at a time fitted to the window. Reading and decoding
// run on a task the window owns; the window says what it is loading meanwhile.
std::unique_ptr<wm::Window> NewImageViewer();

// The desktop's "Video": a 480×340 window at (80, 50) titled "Video" that plays a clip (GIF,
// APNG, Motion JPEG, MP4) from a web address or a file of the file tree, typed after Enter.
// The whole clip is read and decoded on a task the player owns; it then plays with a
// progress bar, seeking (←→ 5 s, ↑ start, ↓ end, a click on the bar) and pause (Space, a
// click on the picture). There is no sound.
std::unique_ptr<wm::Window> NewPlayer();
// The same player, loading `address` at once when it is not empty.
std::unique_ptr<wm::Window> buildPlayer(const std::string& address);

// The desktop's "Lurrel": a 320×250 window at (170, 110) titled "lurrel" whose buttons play
// the built-in tunes on the PC speaker, one at a time, stop them, and render every tune to a
// WAV file uploaded to the local object store's bucket "music" (on a task of its own, the
// outcome shown in the status line).
std::unique_ptr<wm::Window> NewLurrel();

// The picture scaled down by nearest-neighbour sampling to fit maxW × maxH (a maximum below 1
// counts as 1), keeping its proportions, with its origin at (0, 0); a picture that already
// fits is returned as it is (never enlarged). No side of the result is below 1.
image::RGBA FitImage(const image::RGBA& img, int maxW, int maxH);

}  // namespace zelko::mediaapps
