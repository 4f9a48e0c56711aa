// Boot settings from outside the program: the kernel command line, a typed menu choice, the
// product field and a device key file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "apps/product/product.h"
#include "core/boot/boot.h"
#include "core/hwidentity/hwidentity.h"
#include "graphics/style/style.h"

using namespace zelko;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    (void)boot::ParseKernelCmdline(in);
    (void)boot::MenuActionFor(in);
    (void)product::internal::lookup(product::internal::resolveID("", in, "base"));
    (void)hwidentity::internal::decodePEM(in);
    (void)style::VisibleLen(in);
    return 0;
}
