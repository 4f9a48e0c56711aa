#pragma once

// The one record every request and reply travels in, the interfaces built on it, and the
// argument and reply helpers every service uses.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/json.h"

namespace zelko::svc {

// One request or reply. A reply is a failure exactly when Err is not empty; callers test Err,
// never Ordinal.
struct Msg {
    // Transaction number chosen by the caller; a successful reply carries the request's.
    uint32_t TxID = 0;
    // Operation number within the named service; in a reply the request's operation on
    // success, 0 on failure.
    uint32_t Ordinal = 0;
    // Failure text; empty on success.
    std::string Err;
    // A negative kernel Status, set only by routing failures and by operations that pass a
    // kernel failure on; 0 otherwise.
    int64_t Code = 0;
    // The argument of a request or the result of a reply, an embedded JSON text.
    base::json::RawJSON Data;

    bool operator==(const Msg&) const = default;
};
ZELKO_JSON_FIELDS(Msg, (TxID, "tx"), (Ordinal, "op"), (Err, "err", OmitEmpty),
                  (Code, "code", OmitEmpty), (Data, "d", OmitEmpty))

// A service answers numbered operations under its fixed lower-case name.
class Service {
  public:
    virtual ~Service() = default;
    // The reply to `request`; every failure is carried in the reply, never thrown.
    virtual Msg Handle(Msg request) = 0;
    // The name the service is registered and called under, such as "fshost".
    virtual std::string Name() const = 0;
};

// What Call gives: the reply, and an error only when the request was not delivered (the
// reply then carries the same failure in Err and Code).
struct CallResult {
    Msg reply;
    std::optional<base::Error> err;
};

// Something that delivers a request to a service by name.
class Caller {
  public:
    virtual ~Caller() = default;
    virtual CallResult Call(std::string_view service, Msg request) = 0;
};

// Delivers every call to one service object of this process, whatever name it is made under:
// a typed client straight over a service, as tests, benchmarks and test peers use one.
class DirectCaller final : public Caller {
  public:
    // `service` must outlive the caller.
    explicit DirectCaller(Service& service) : service_(service) {}
    CallResult Call(std::string_view, Msg request) override {
        return CallResult{service_.Handle(std::move(request)), std::nullopt};
    }

  private:
    Service& service_;
};

// A service with work of its own: built in a child process, its Run gets a task of its own
// before the child answers requests.
class Runnable {
  public:
    virtual ~Runnable() = default;
    virtual void Run() = 0;
};

namespace internal {
Msg malformedArgument(const base::Error& err);
}

// The failure reply: Ordinal 0 and `text` in Err.
Msg errorReply(std::string text);
// The success reply of operation `op` without a result.
Msg okReply(uint32_t op);

// Decodes the JSON argument `data` into `target`. Gives nothing on success; on failure the
// reply the operation returns at once: Err "malformed argument: " and the decoder's message.
// Empty `data` is a decode failure.
template <typename T>
[[nodiscard]] std::optional<Msg> unmarshalArg(const base::json::RawJSON& data, T& target) {
    auto r = base::json::Unmarshal(data.str(), target);
    if (!r.ok()) return internal::malformedArgument(r.error());
    return std::nullopt;
}

// The success reply of operation `op` with `value` as its JSON result. A value that cannot
// be encoded leaves Data empty.
template <typename T>
Msg reply(uint32_t op, const T& value) {
    Msg m;
    m.Ordinal = op;
    auto data = base::json::Marshal(value);
    if (data.ok()) m.Data = base::json::RawJSON(std::move(data).release_value());
    return m;
}

// A request of operation `op` without an argument.
Msg request(uint32_t op);

// A request of operation `op` with `value` as its JSON argument. A value that cannot be
// encoded leaves Data empty.
template <typename T>
Msg request(uint32_t op, const T& value) {
    Msg m = request(op);
    auto data = base::json::Marshal(value);
    if (data.ok()) m.Data = base::json::RawJSON(std::move(data).release_value());
    return m;
}

// The cause in the chain of every error that a service answered (Is): a refusal, told apart
// from a call that was not delivered and from a reply that does not decode.
const base::Error& Refused();

// A reply as a result: its Err, word for word, as the error's text, with Refused() in its
// chain.
base::Result<void> replyStatus(const Msg& reply);

// A call's outcome as a result: the call's own failure when the request was not delivered
// (the reply's text, clearer, with the failure as its cause), else as replyStatus gives it.
base::Result<void> callOutcome(const CallResult& result);

// A successful reply's result decoded as T; a failure as replyStatus gives it, and a result
// that does not decode as the decoder's error under code Malformed.
template <typename T>
base::Result<T> decodeReply(const Msg& reply) {
    TRY(replyStatus(reply));
    T value{};
    if (auto r = base::json::Unmarshal(reply.Data.str(), value); !r.ok())
        return r.error().WithCode(base::ErrorCode::Malformed);
    return value;
}

// Delivers `request` to `service` and gives the outcome as callOutcome does, the result
// decoded as decodeReply does.
template <typename T>
base::Result<T> callFor(Caller& caller, std::string_view service, Msg request) {
    CallResult r = caller.Call(service, std::move(request));
    TRY(callOutcome(r));
    return decodeReply<T>(r.reply);
}
// Delivers `request` to `service` and gives the outcome as callOutcome does.
base::Result<void> callStatus(Caller& caller, std::string_view service, Msg request);

// The one rule for what changes the machine: the refusal text, and whether `account` is
// root or `owner` (the machine's owner; empty when it has none). An empty account is
// neither.
inline constexpr std::string_view kNotRootOrOwner =
    "permission denied: only root or the machine's owner may do this";
bool RootOrOwner(std::string_view account, std::string_view owner);

// The account a request is made for. Empty: the system itself (PID 1's own work, a service,
// an application within its manifest's grants); otherwise a login, with whether it is root
// or the machine's owner.
struct CallerID {
    std::string account;
    bool rootOrOwner = false;

    bool system() const { return account.empty(); }
    bool mayChangeMachine() const { return system() || rootOrOwner; }
    bool operator==(const CallerID&) const = default;
};

// The account of a request made for nobody (an application's, with nobody logged in on its
// screen): no login may have the name, so it has no account's rights and is not the system.
inline constexpr std::string_view kNoLoginAccount = "(no login)";
inline CallerID NoLogin() {
    return CallerID{std::string(kNoLoginAccount), false};
}

// The account the requests this thread handles, and the calls it makes, are for; the system
// unless a CallerScope says otherwise.
const CallerID& CurrentCaller();

// Makes `caller` the current caller of this thread while it lives, then restores the one
// before.
class CallerScope {
  public:
    explicit CallerScope(CallerID caller);
    ~CallerScope();
    CallerScope(const CallerScope&) = delete;
    CallerScope& operator=(const CallerScope&) = delete;

  private:
    CallerID previous_;
};

// Who sent the request this thread handles: "pid <n>" for one that came through the
// router, empty for a call made in this process.
std::string CallSource();

// Names the sender of the requests this thread handles while it lives.
class CallSourceScope {
  public:
    explicit CallSourceScope(std::string source);
    ~CallSourceScope();
    CallSourceScope(const CallSourceScope&) = delete;
    CallSourceScope& operator=(const CallSourceScope&) = delete;

  private:
    std::string previous_;
};

}  // namespace zelko::svc
