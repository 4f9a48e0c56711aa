#pragma once

// The build's version record: settings stamped in when the program is built, and the
// version texts made from them.

#include <string>
#include <string_view>

namespace zelko::buildinfo {

// The settings of one build.
struct Settings {
    std::string_view Build;        // build id, such as "dev-20261028.2042"
    std::string_view Number;       // build number, such as "0"
    std::string_view Channel;      // release channel
    std::string_view Edition;      // edition
    std::string_view Builder;      // name of the machine that made the build
    std::string_view KernelImage;  // kernel image identity: 12 hex digits, "·", size
    std::string_view DefaultProduct;
    std::string_view DefaultAction;  // default boot-menu action
};

// The settings stamped into this program.
const Settings& Stamped();

std::string_view Build();
std::string_view Number();
std::string_view Channel();
std::string_view Edition();
std::string_view Builder();
std::string_view KernelImage();
std::string_view DefaultProduct();
std::string_view DefaultAction();

// The kernel's version, ".", the build number: "1.2.0.0".
std::string Version();
std::string Version(const Settings& s);
// "1.2.0.0 (quillmere · core) · Vashmoor · dev-20261028.2042".
std::string Full();
std::string Full(const Settings& s);
// "built on <builder> · kernel <image>".
std::string Provenance();
std::string Provenance(const Settings& s);

}  // namespace zelko::buildinfo
