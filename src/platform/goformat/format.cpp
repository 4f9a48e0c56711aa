#include "platform/goformat/goformat.h"

namespace zelko::goformat {

base::Result<std::string> Format(std::string_view src) {
    (void)src;
    return base::Error::New("the Go formatter is not available yet");
}

}  // namespace zelko::goformat
