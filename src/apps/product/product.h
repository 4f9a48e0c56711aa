#pragma once

// Product flavours: the fixed table of products one build can present itself as, the choice
// for this boot, and the persistent choice in the state directory.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zelko::product {

// One product: a label, the services the boot starts on its own, and the catalogue
// application the graphical desktop opens first.
struct Product {
    std::string_view ID;
    std::string_view Name;
    std::string_view Tagline;
    std::vector<std::string_view> AutoStart;
    std::string_view FaceApp;  // empty for none
};

// The product id when nothing selects one, stamped in at build time ("base" by default).
std::string_view Default();

// The ids in table order: "base", "morv", "git", "lurrel".
std::vector<std::string_view> IDs();

// The product selected for this boot; `known` is false when the selected id is not in the
// table, and the product is then "base".
struct Selection {
    Product product;
    bool known;
};
// Selects by ZELKO_PRODUCT, else the "zelko.product=" field of /proc/cmdline, else Default;
// "zelko" is another name for "base".
Selection Resolve();
// The product of Resolve, known or not.
Product Active();

// The id stored in `stateDir`/product with white space trimmed; "" when `stateDir` is empty
// or the file cannot be read.
std::string ReadFile(std::string_view stateDir);
// Stores `id` ("zelko" as "base") with a newline in `stateDir`/product at 0644, creating the
// directory at 0755. An id not in the table fails with InvalidArgument ("unknown product
// \"pro\" (have [base morv git lurrel])") before anything is written.
base::Result<void> WriteFile(std::string_view stateDir, std::string_view id);

namespace internal {
// The selected id from the variable, the kernel command-line text (empty when unreadable)
// and the default, "zelko" mapped to "base".
std::string resolveID(std::string_view env, std::string_view cmdline, std::string_view def);
// The table row of `id`.
Selection lookup(std::string_view id);
}  // namespace internal

}  // namespace zelko::product
