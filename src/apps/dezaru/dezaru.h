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
#include "core/svc/fshost/client.h"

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

// The key read from kKeyFile through `fs`, trimmed of white space (possibly empty). When it
// cannot be read the folder kKeyDir is made, so that the place the no-key messages name
// exists on a fresh system, and the key is empty. Kept private as KeepKeyPrivate does.
std::string ReadKeyFile(svc::FsClient& fs);

// ReadKeyFile through the desktop's file service; empty without a service caller.
std::string LoadKey();

// Gives kKeyDir and kKeyFile, where they exist, their owner's rights alone ("rwx------" and
// "rw-------"); LoadKey does it on every read, so a key put there by hand is kept private.
void KeepKeyPrivate(svc::FsClient& fs);

// One streamed chat of `turns` under the `system` prompt (left out when empty) on the Messages
// API (MessagesBase()); `onText` (may be empty) gets every piece of answer text on the
// caller's thread. `stop` (may be null: never stopped) ends the request early. Fails before
// anything is sent with "no API key" for a blank key, "no messages", "turn %d is %q, want %q
// — turns must start with %q and alternate" or "conversation ends on an assistant turn; the
// last turn must be the user's". Then: an error reply's "<type>: <message>" or "http <status>:
// <body>"; an error event's "<type>: <message>" (or "stream error"); "request refused by the
// model"; "empty response (stop_reason: <reason>)"; or the transport's error. Beside a stream
// error or a failed read (a stop included) the text is what arrived before it; beside any
// other error it is empty.
Reply Converse(const base::CancelToken* stop, std::string_view apiKey, std::string_view system,
               const std::vector<Turn>& turns, const TextFn& onText);

// The system prompt of the code editor's question.
inline constexpr std::string_view kAskSystemPrompt =
    "You are a coding assistant embedded in the Zelko text editor. The user is editing a file "
    "and will ask a question about it. Answer concisely and practically. When you show code, "
    "keep it minimal and directly usable.";

// One question of the code editor: Converse, never stopped, with kAskSystemPrompt and the one
// user turn `prompt` (the editor puts the file's text and the question in it).
Reply AskStream(std::string_view apiKey, std::string_view prompt, const TextFn& onText);

}  // namespace zelko::dezaru
