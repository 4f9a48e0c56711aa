#include "core/svc/proto.h"

namespace zelko::svc::internal {

Msg malformedArgument(const base::Error& err) {
    Msg m;
    m.Err = "malformed argument: " + err.Message();
    return m;
}

}  // namespace zelko::svc::internal
