#pragma once

// The desktop's chat window with the model, Brol: the conversation on the left, the last code
// block of the answers in a pane on the right, and an input line at the bottom. The
// conversation is kept in "/etc/dezaru-chat.json" so that it outlives the window.

#include <memory>

namespace zelko::wm {
struct Window;  // desktop/wm/window.h
}

namespace zelko::dezaruchat {

// The "Brol" window, 820×560 at (70, 40), with the saved conversation. Each question is
// answered on a task of its own; closing the window stops the answer in flight and waits for
// nothing.
std::unique_ptr<wm::Window> New();

}  // namespace zelko::dezaruchat
