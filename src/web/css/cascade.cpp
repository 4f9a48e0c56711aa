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

// The candidate rules of one node, in a buffer kept per thread: a page's cascade asks for them
// thousands of times, and nothing in one cascade starts another.
std::vector<const Rule*>& candidateBuffer() {
    thread_local std::vector<const Rule*> buffer;
    return buffer;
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

PreparedRules::PreparedRules(const std::vector<Rule>& rules) : rules_(&rules), index_(rules) {
    byRule_.reserve(rules.size());
    const Decls* last = nullptr;
    for (const Rule& rule : rules) {
        const Decls* d = rule.decls.get();
        if (d == nullptr) {
            byRule_.push_back(nullptr);
            continue;
        }
        // The selectors of a group share their block and sort next to each other more often
        // than not; a block met again elsewhere is prepared again, which is only slower.
        if (d != last) {
            blocks_.push_back(std::make_unique<const PreparedDecls>(*d));
            last = d;
        }
        byRule_.push_back(blocks_.back().get());
    }
}

const PreparedDecls* PreparedRules::blockOf(const Rule& rule) const {
    return byRule_[static_cast<size_t>(&rule - rules_->data())];
}

Style Cascade(const html::Node& node, const PreparedRules& rules, const ParentMap& parents,
              const LengthContext& ctx, const Style& parent) {
    Style s = inheritFrom(parent);
    if (node.Type != html::NodeType::Element) return s;
    std::vector<const Rule*>& candidates = candidateBuffer();
    const ParentMap::Link* link = parents.LinkOf(&node);
    rules.index().Candidates(node, link, candidates);
    for (const Rule* rule : candidates) {
        const PreparedDecls* block = rules.blockOf(*rule);
        if (block != nullptr && Matches(rule->sel, node, link, parents)) applyDecls(*block, ctx, s);
    }
    applyStyleAttr(node, ctx, s);
    return s;
}

namespace {

// What applyDecls does for the one property display: custom properties merge block by block,
// and the last display declaration wins, var() resolved against them.
class displayOf {
  public:
    explicit displayOf(const Style& parent) : vars_(parent.Vars) {}

    void apply(const PreparedDecls& block) {
        if (block.hasCustom()) vars_ = mergeVars(block.decls(), vars_);
        const std::string* value = block.value("display");
        if (value == nullptr) return;
        display_ = base::strings::ToLowerASCII(base::strconv::TrimSpace(
            value->find("var(") == std::string::npos ? *value : substituteVars(*value, vars_, 0)));
    }
    // The style attribute, last.
    std::string finish(const html::Node& node) {
        if (const auto it = node.Attrs.find("style");
            it != node.Attrs.end() && !it->second.empty()) {
            const Decls decls = parseDecls(it->second);
            apply(PreparedDecls(decls));
        }
        return std::move(display_);
    }

  private:
    Vars vars_;
    std::string display_;
};

}  // namespace

std::string CascadeDisplay(const html::Node& node, const PreparedRules& rules,
                           const ParentMap& parents, const Style& parent) {
    if (node.Type != html::NodeType::Element) return "";
    displayOf display(parent);
    std::vector<const Rule*>& candidates = candidateBuffer();
    const ParentMap::Link* link = parents.LinkOf(&node);
    rules.index().Candidates(node, link, candidates);
    for (const Rule* rule : candidates) {
        const PreparedDecls* block = rules.blockOf(*rule);
        if (block != nullptr && Matches(rule->sel, node, link, parents)) display.apply(*block);
    }
    return display.finish(node);
}

void MatchingBlocks(const html::Node& node, const PreparedRules& rules, const ParentMap& parents,
                    std::vector<const PreparedDecls*>& out) {
    if (node.Type != html::NodeType::Element) return;
    std::vector<const Rule*>& candidates = candidateBuffer();
    const ParentMap::Link* link = parents.LinkOf(&node);
    rules.index().Candidates(node, link, candidates);
    for (const Rule* rule : candidates) {
        const PreparedDecls* block = rules.blockOf(*rule);
        if (block != nullptr && Matches(rule->sel, node, link, parents)) out.push_back(block);
    }
}

Style CascadeMatched(const html::Node& node, std::span<const PreparedDecls* const> blocks,
                     const LengthContext& ctx, const Style& parent) {
    Style s = inheritFrom(parent);
    if (node.Type != html::NodeType::Element) return s;
    for (const PreparedDecls* block : blocks) applyDecls(*block, ctx, s);
    applyStyleAttr(node, ctx, s);
    return s;
}

std::string DisplayMatched(const html::Node& node, std::span<const PreparedDecls* const> blocks,
                           const Style& parent) {
    if (node.Type != html::NodeType::Element) return "";
    displayOf display(parent);
    for (const PreparedDecls* block : blocks) display.apply(*block);
    return display.finish(node);
}

}  // namespace zelko::css
