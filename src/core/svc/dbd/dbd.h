#pragma once

// The service "dbd": the SQL database of one directory, one statement per request. The
// engine is opened on the first request and kept; a failed opening is tried again by the
// next request.

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/thread_annotations.h"
#include "core/svc/dbd/ops.h"
#include "core/svc/proto.h"
#include "platform/db/engine.h"

namespace zelko::svc {

class DBD final : public Service {
  public:
    explicit DBD(std::string dir) : dir_(std::move(dir)) {}

    // Operation 990 only. Every reply carries the request's TxID and operation and Code 0;
    // failures: "dbd: unknown ordinal", "dbd: bad request: ...", "dbd: " and the engine's
    // opening error, the statement's own error text, "result too large: more than 67108864
    // bytes" for rows that would pass db::kMaxResultBytes as reply cells, "dbd: encode: ...".
    Msg Handle(Msg request) override EXCLUDES(mu_);
    std::string Name() const override { return "dbd"; }

  private:
    base::Result<db::Engine*> engine() REQUIRES(mu_);

    base::Mutex mu_;
    const std::string dir_;
    std::unique_ptr<db::Engine> eng_ GUARDED_BY(mu_);
};

// "dbd" over the database directory `dir`, with no engine yet.
std::unique_ptr<Service> NewDBD(std::string_view dir);

}  // namespace zelko::svc
