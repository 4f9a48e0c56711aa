/*
 * Answers every request to "pkgmgr" with the error "pkgmgr: not available", whatever the request,
 * and ignores the caller and install directory it is given.
 */
#include "core/svc/placeholders.h"

namespace zelko::svc {

namespace {

std::unique_ptr<Service> placeholder(std::string name) {
    return std::make_unique<PlaceholderService>(std::move(name));
}

}  // namespace

Msg PlaceholderService::Handle(Msg) {
    Msg reply;
    reply.Err = name_ + ": not available";
    return reply;
}

std::unique_ptr<Service> NewPkgMgr(Caller*, std::string_view) {
    return placeholder("pkgmgr");
}

}  // namespace zelko::svc
