#pragma once

// A login asked for inside a window, before an action that needs someone logged in: the
// account's name, then its password (one mark per character on screen), Enter to go on,
// Escape to give up. The prompt only gathers and shows: checking the login is a service
// call, so the window hands what Key gives to a task of its own and reports the outcome
// with Refused or Close.
//
// No lock, like the other widgets: a window keeps its prompt under its own lock when its
// tasks report to it, and otherwise uses it from its callbacks only.

#include <optional>
#include <string>
#include <utility>

#include "desktop/wm/paint_list.h"
#include "hid/input/input.h"

namespace zelko::ui {

class LoginPrompt {
  public:
    enum class Step { Closed, User, Password, Checking };

    // What Enter on the password hands over. Every copy wipes its password when it goes.
    struct Login {
        std::string user, password;
        Login(std::string u, std::string p) : user(std::move(u)), password(std::move(p)) {}
        Login(const Login&) = default;
        Login& operator=(const Login&) = default;
        ~Login();
    };

    LoginPrompt() = default;
    LoginPrompt(const LoginPrompt&) = delete;
    LoginPrompt& operator=(const LoginPrompt&) = delete;
    ~LoginPrompt();

    // Opens on the account's name, for the action `what` ("start httpd"), which the heading
    // names; an open prompt starts over.
    void Open(std::string what);
    bool IsOpen() const { return step_ != Step::Closed; }
    Step step() const { return step_; }
    // The name typed so far and the line under the fields (a refusal), for the tests.
    const std::string& user() const { return user_; }
    const std::string& message() const { return message_; }

    // One key event while open; nothing when closed. Enter on a name goes on to the
    // password, Enter on the password gives the login and waits for its outcome (keys are
    // ignored meanwhile), Escape closes. Letters follow Shift and Caps Lock.
    std::optional<Login> Key(const input::Event& e);
    // The login given was refused for `why`: asked for again from the name, saying why.
    void Refused(std::string why);
    // Closes the prompt (the login succeeded, or the window gives up) and forgets what was
    // typed.
    void Close();

    // The prompt drawn over a window content of w × h; nothing when closed.
    wm::PaintList Layout(int w, int h) const;

  private:
    void forget();

    Step step_ = Step::Closed;
    std::string what_, user_, password_, message_;
    bool shift_ = false, capsLock_ = false;
};

}  // namespace zelko::ui
