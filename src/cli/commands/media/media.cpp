/*
 * Joins the sound and the graphics rows into one list, sorted by where each command's name stands
 * in a fixed table.
 */
#include "cli/commands/media/media.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace zelko::commands::media {

std::vector<Command> Rows() {
    std::vector<Command> rows = internal::SoundRows();
    std::vector<Command> more = internal::GraphicsRows();
    rows.insert(rows.end(), more.begin(), more.end());
    // The help lists the two groups mixed, in this order.
    static constexpr std::array<std::string_view, 9> order = {"pcmtest",   "mictest", "cameratest",
                                                              "playwav",   "putb64",  "gpu",
                                                              "inputdiag", "fbtest",  "play"};
    // "playwav" ranks 3; a name missing from the table ranks 9, past the end, so its row is kept
    // but comes last.
    auto rank = [](const Command& c) {
        return std::find(order.begin(), order.end(), c.name) - order.begin();
    };
    // Stable, so that rows of equal rank stay sound before graphics.
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const Command& a, const Command& b) { return rank(a) < rank(b); });
    return rows;
}

}  // namespace zelko::commands::media
