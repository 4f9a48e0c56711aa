// Included first in every C++ file when the compiler is g++ 12 (see CMakeLists.txt). Where
// it inlines a short literal joined to a std::string (-O2 and above), that compiler reports
// -Wrestrict inside the string's own copy in char_traits.h, on sound code. The warning is
// ignored within the string headers only, which are read here first: our own code is still
// checked for it.
#pragma once
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#include <string>
#pragma GCC diagnostic pop
