#pragma once

// The page-script constructor "WebSocket": a client connection whose events a reading task
// queues and the host delivers to the script's handlers with DOMBinding::PumpSockets, on the
// VM's thread.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/sync.h"
#include "web/js/bind/dom.h"
#include "web/js/value.h"

namespace zelko::js::bind {

// Events a socket queues before its reading task pauses until the host takes them; the bytes
// of queued messages are bounded too (a message is read whole, so one may go past).
inline constexpr size_t kMaxQueuedEvents = 1024;
inline constexpr size_t kMaxQueuedBytes = size_t{16} << 20;

struct wsShared;

// One script WebSocket object.
class wsBinding final : public PropObject {
  public:
    explicit wsBinding(Ref<DOMBinding> d);
    // Closes the connection and joins the reading task.
    ~wsBinding() override;

    // Dials `url` (bounded in time) and queues "open", or "error" and "close".
    void open(std::string_view url);

    std::pair<Value, bool> GetProp(std::string_view name) override;
    bool SetProp(std::string_view name, Value v) override;
    void Trace(Tracer& t) const override;
    void ClearRefs() override;

    // Delivers every event queued now to its handler, each under the VM's guard.
    void pump();
    // Not closed yet, or events still queued.
    bool live() const;

  private:
    Value handlerFor(std::string_view kind) const;

    Ref<DOMBinding> d_;
    std::shared_ptr<wsShared> shared_;  // with the reading task
    base::Task reader_;
    Value onopen_, onmessage_, onclose_, onerror_;
};

// Defines the global "WebSocket" of `vm`, whose sockets join `d`'s list.
void installWebSocket(VM& vm, const Ref<DOMBinding>& d);

}  // namespace zelko::js::bind
