#pragma once

// Locale texts of the kernel: status texts, log level names and subsystem names in English
// and Vietnamese, and the locale chosen once at program start from ZELKO_LANG.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/kernel/types.h"

namespace zelko::kernel {

// The locale key for a ZELKO_LANG value: "en" unless its first field is a known ISO 639-1
// code; "vi" for "vi"; "vi_VN" for "vi-vn.UTF-8" (fields split at '_', '-' and '.').
std::string resolveLocale(std::string_view value);

// The locale resolved at program start ("en" when nothing was resolved yet).
std::string currentLocale();

// The status text through the current locale's lookup chain; nothing when no catalogue
// holds the code.
std::optional<std::string_view> langStatus(Status code);
// The level's name through the chain; "?" for a level outside 0 to 4.
std::string_view langLevel(logLevel level);
// The subsystem as the current locale shows it; the text itself when untranslated (the
// result may view `subsys`).
std::string_view langSubsys(std::string_view subsys);

// The 184 two-letter codes of ISO 639-1 (the edition that still lists "bh"), sorted.
std::span<const std::string_view> languageCodes();

namespace internal {
// Replaces the current locale for the rest of the process; only tests call it.
void setLocaleForTest(std::string_view locale);
}  // namespace internal

}  // namespace zelko::kernel
