// The cascade: a node's style from its parent's, the matching rules and its style attribute.

#include "web/css/style.h"

#include "base/strconv.h"
#include "base/strings.h"

namespace zelko::css {

namespace {

// The inherited fields of the parent; every other field starts empty.
Style inheritFrom(const Style& parent) {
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
    return s;
}

// The style attribute overrides every rule.
void applyStyleAttr(const html::Node& node, const LengthContext& ctx, Style& s) {
    if (const auto it = node.Attrs.find("style"); it != node.Attrs.end() && !it->second.empty()) {
        applyDecls(parseDecls(it->second), ctx, s);
    }
}

}  // namespace

Style Cascade(const html::Node& node, const std::vector<Rule>& rules, const ParentMap& parents,
              const LengthContext& ctx, const Style& parent) {
    Style s = inheritFrom(parent);
    if (node.Type != html::NodeType::Element) return s;
    // Rules in cascade order; the caller has dropped those whose media fails.
    for (const Rule& rule : rules) {
        if (rule.decls && Matches(rule.sel, node, parents)) applyDecls(*rule.decls, ctx, s);
    }
    applyStyleAttr(node, ctx, s);
    return s;
}

Style Cascade(const html::Node& node, const RuleIndex& rules, const ParentMap& parents,
              const LengthContext& ctx, const Style& parent) {
    Style s = inheritFrom(parent);
    if (node.Type != html::NodeType::Element) return s;
    std::vector<const Rule*> candidates;
    rules.Candidates(node, candidates);
    for (const Rule* rule : candidates) {
        if (rule->decls && Matches(rule->sel, node, parents)) applyDecls(*rule->decls, ctx, s);
    }
    applyStyleAttr(node, ctx, s);
    return s;
}

std::string CascadeDisplay(const html::Node& node, const RuleIndex& rules, const ParentMap& parents,
                           const Style& parent) {
    if (node.Type != html::NodeType::Element) return "";
    // What applyDecls does for this one property: custom properties merge block by block,
    // and the last display declaration wins, var() resolved against them.
    Vars vars = parent.Vars;
    std::string display;
    auto apply = [&](const Decls& block) {
        vars = mergeVars(block, vars);
        const auto it = block.find("display");
        if (it == block.end()) return;
        const std::string& value = it->second;
        display = base::strings::ToLowerASCII(base::strconv::TrimSpace(
            value.find("var(") == std::string::npos ? value : substituteVars(value, vars, 0)));
    };
    std::vector<const Rule*> candidates;
    rules.Candidates(node, candidates);
    for (const Rule* rule : candidates) {
        if (rule->decls && Matches(rule->sel, node, parents)) apply(*rule->decls);
    }
    if (const auto it = node.Attrs.find("style"); it != node.Attrs.end() && !it->second.empty()) {
        apply(parseDecls(it->second));
    }
    return display;
}

}  // namespace zelko::css
