#include "core/svc/table/placeholders.h"

namespace zelko::svc {

Msg PlaceholderService::Handle(Msg) {
    Msg reply;
    reply.Err = name_ + ": not available";
    return reply;
}

}  // namespace zelko::svc
