/*
 * Refuses each SFTP session with an Unsupported error, touching neither stream.
 */
#include "core/svc/sftp.h"

namespace zelko::svc {

base::Result<void> ServeSFTP(base::Reader&, base::Writer&, const SFTPAccount&) {
    return base::Error::New("sftp: not available", base::ErrorCode::Unsupported);
}

}  // namespace zelko::svc
