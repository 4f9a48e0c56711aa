// The cascade: a node's style from its parent's, the matching rules and its style attribute.

#include "web/css/style.h"

namespace zelko::css {

Style Cascade(const html::Node& node, const std::vector<Rule>& rules, const ParentMap& parents,
              const LengthContext& ctx, const Style& parent) {
    // 1. Inherited fields come from the parent; every other field starts empty.
    Style s;
    s.Color = parent.Color;
    s.Bold = parent.Bold;
    s.Scale = parent.Scale;
    s.FontPx = parent.FontPx;
    s.TextAlign = parent.TextAlign;
    s.LineHeight = parent.LineHeight;
    s.LineHeightSet = parent.LineHeightSet;
    s.Hidden = parent.Hidden;
    s.Vars = parent.Vars;
    if (node.Type != html::NodeType::Element) return s;
    // 2. Rules in cascade order; the caller has dropped those whose media fails.
    for (const Rule& rule : rules) {
        if (rule.decls && Matches(rule.sel, node, parents)) applyDecls(*rule.decls, ctx, s);
    }
    // 3. The style attribute overrides every rule.
    if (const auto it = node.Attrs.find("style"); it != node.Attrs.end() && !it->second.empty()) {
        applyDecls(parseDecls(it->second), ctx, s);
    }
    return s;
}

}  // namespace zelko::css
