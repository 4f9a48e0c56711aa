#pragma once

// The model client as the desktop uses it: one chat turn, the API key kept in the system's
// file tree, and a one-shot chat whose reply text streams to a callback.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/sync.h"

namespace zelko::dezaru {

// The file that holds the key, and its folder.
inline constexpr std::string_view kKeyFile = "/etc/dezaru/apikey";
inline constexpr std::string_view kKeyDir = "/etc/dezaru";

// One chat turn; Role is "user" or "assistant".
struct Turn {
    std::string Role;
    std::string Text;
};

// Called with every piece of reply text as it arrives.
using TextFn = std::function<void(std::string_view piece)>;

// What a chat gives: the reply text, and the error that ended it. Beside an error the text is
// what arrived before it (possibly nothing).
struct Reply {
    std::string Text;
    std::optional<base::Error> Err;
};

// The key read from kKeyFile through the desktop's file service, trimmed of white space
// (possibly empty). When it cannot be read the folder kKeyDir is made, so that the user has a
// place to put the key, and the key is empty. Empty without a service caller.
std::string LoadKey();

// One streamed chat of `turns` under the `system` prompt; `onText` (may be empty) gets every
// piece of reply text on the caller's thread. `stop` (may be null: never stopped) ends the
// request early. A key that is blank fails with "no API key" before anything is sent; this
// build has no model transport, so every other call fails with "the model client is not
// available in this build".
Reply Converse(const base::CancelToken* stop, std::string_view apiKey, std::string_view system,
               const std::vector<Turn>& turns, const TextFn& onText);

}  // namespace zelko::dezaru
