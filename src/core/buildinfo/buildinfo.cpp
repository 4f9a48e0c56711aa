/*
 * Serves the one stamped settings record field by field and builds the version texts from it. Each
 * text has a form that takes settings and does the formatting, and a form without arguments that
 * hands it Stamped(), so the two cannot drift apart.
 */
#include "core/buildinfo/buildinfo.h"

#include "base/fmt.h"
#include "core/kernel/kernel.h"

namespace zelko::buildinfo {

std::string_view Build() {
    return Stamped().Build;
}
std::string_view Number() {
    return Stamped().Number;
}
std::string_view Channel() {
    return Stamped().Channel;
}
std::string_view Edition() {
    return Stamped().Edition;
}
std::string_view Builder() {
    return Stamped().Builder;
}
std::string_view KernelImage() {
    return Stamped().KernelImage;
}
std::string_view DefaultProduct() {
    return Stamped().DefaultProduct;
}
std::string_view DefaultAction() {
    return Stamped().DefaultAction;
}

std::string Version(const Settings& s) {
    return kernel::Version() + "." + std::string(s.Number);
}
std::string Version() {
    return Version(Stamped());
}

std::string Full(const Settings& s) {
    return base::Sprintf("%s (%s · %s) · %s · %s", Version(s), s.Channel, s.Edition,
                         kernel::kCodename, s.Build);
}
std::string Full() {
    return Full(Stamped());
}

std::string Provenance(const Settings& s) {
    return base::Sprintf("built on %s · kernel %s", s.Builder, s.KernelImage);
}
std::string Provenance() {
    return Provenance(Stamped());
}

}  // namespace zelko::buildinfo
