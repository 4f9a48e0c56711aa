// Inline flow: the tokens of a subtree, the line breaker with its measuring, alignment and
// line height, small inline pictures, and the forms and field tokens.

#include <algorithm>
#include <climits>
#include <utility>

#include "base/strings.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "graphics/font/face.h"
#include "web/css/sheet.h"
#include "web/fetch/fetch.h"
#include "web/layout/internal/builder.h"
#include "web/raster/raster.h"

namespace zelko::layout::internal {

namespace {

// The face of one pixel size with the width of its space, looked up once for a run of tokens
// of that size.
struct measurer {
    int64_t px = 0;
    font::Face* face = nullptr;
    int64_t spaceW = 8;

    void use(int64_t size) {
        if (size == px) return;
        px = size;
        face = font::Scalable(static_cast<int>(size));
        spaceW = font::RuneWidth(face, U' ');
    }
};

}  // namespace

const css::Style& defaultTokenStyle() {
    static const css::Style kStyle = [] {
        css::Style s;
        s.Color = css::Color{};
        return s;
    }();
    return kStyle;
}

Tokens tokensFromText(std::string_view text, const css::Style* style, const std::string& href) {
    Tokens out;
    appendTokens(text, style, href, out);
    return out;
}

void appendTokens(std::string_view text, const css::Style* style, const std::string& href,
                  Tokens& out) {
    size_t i = 0, start = 0;
    bool inWord = false;
    while (i < text.size()) {
        // An ASCII byte is its own rune: most page text skips the decoder.
        const auto byte = static_cast<unsigned char>(text[i]);
        base::utf8::Decoded d{byte, 1};
        if (byte >= 0x80) d = base::utf8::DecodeRune(text.substr(i));
        const bool space = d.size > 0 && base::unicode::IsSpace(d.rune) &&
                           !(d.rune == base::utf8::kRuneError && d.size == 1);
        if (space && inWord) {
            out.push_back(
                inlineToken{std::string(text.substr(start, i - start)), style, href, {}, {}});
            inWord = false;
        } else if (!space && !inWord) {
            start = i;
            inWord = true;
        }
        i += static_cast<size_t>(std::max(d.size, 1));
    }
    if (inWord) out.push_back(inlineToken{std::string(text.substr(start)), style, href, {}, {}});
}

int64_t wordWidths::measure(font::Face* face, int64_t px, std::string_view word) {
    if (used_ * 2 >= slots_.size()) grow();
    const uint64_t hash = std::hash<std::string_view>{}(word) ^ static_cast<uint64_t>(px);
    const size_t mask = slots_.size() - 1;
    size_t at = hash & mask;
    for (; slots_[at].used; at = (at + 1) & mask) {
        const slot& s = slots_[at];
        if (s.hash == hash && s.px == px && s.word == word) return s.width;
    }
    const int64_t w = font::Measure(face, word);
    slots_[at] = slot{hash, px, w, std::string(word), true};
    used_++;
    return w;
}

void wordWidths::grow() {
    std::vector<slot> old = std::move(slots_);
    slots_ = std::vector<slot>(std::max<size_t>(1024, old.size() * 2));
    const size_t mask = slots_.size() - 1;
    for (slot& s : old) {
        if (!s.used) continue;
        size_t at = s.hash & mask;
        while (slots_[at].used) at = (at + 1) & mask;
        slots_[at] = std::move(s);
    }
}

Wrapped wrapInline(const Tokens& tokens, int64_t x, int64_t y, int64_t w, wordWidths* widths) {
    Wrapped out;
    if (tokens.empty()) return out;
    const css::Style& first = tokens.front().style ? *tokens.front().style : defaultTokenStyle();
    const std::string& align = first.TextAlign;
    int64_t penX = x, penY = y, lineH = 0;
    Line line;
    auto finish = [&] {
        if (!line.Spans.empty()) {
            const Span& last = line.Spans.back();
            const int64_t off =
                align == "justify" ? 0 : alignOffset(align, x + w - (last.X + last.W));
            for (auto& sp : line.Spans) {
                sp.H = lineH;
                sp.X += off;
            }
        }
        out.lines.push_back(std::move(line));
        line = Line{};
        penY += lineH;
    };
    measurer m;
    bool firstToken = true;
    for (const auto& tok : tokens) {
        const css::Style& st = tok.style ? *tok.style : defaultTokenStyle();
        // The span records the size of the face it was measured with, which the font bounds.
        const int64_t px = st.FontPx < 1 ? 8 : std::min<int64_t>(st.FontPx, font::kMaxFacePx);
        m.use(px);
        int64_t tw = 0, th = 0;
        if (tok.img) {
            tw = tok.img->W();
            th = tok.img->H();
        } else {
            tw = widths != nullptr ? widths->measure(m.face, px, tok.text)
                                   : font::Measure(m.face, tok.text);
            th = st.LineHeightSet ? st.LineHeight : int64_t{font::Height(m.face)} + 2;
        }
        if (!firstToken) {
            if (x + w < penX + m.spaceW + tw) {
                finish();
                penX = x;
                lineH = 0;
            } else {
                penX += m.spaceW;
            }
        }
        firstToken = false;
        Span sp;
        sp.Text = tok.text;
        sp.X = penX;
        sp.Y = penY;
        sp.W = tw;
        sp.Color = st.Color;
        sp.Bold = st.Bold;
        sp.Scale = std::max<int64_t>(st.Scale, 1);
        sp.FontPx = px;
        sp.Href = tok.href;
        sp.Field = tok.field;
        sp.Img = tok.img;
        line.Spans.push_back(std::move(sp));
        penX += tw;
        lineH = std::max(lineH, th);
    }
    finish();
    out.height = penY - y;
    return out;
}

int64_t textInputCols(const html::Node& input) {
    const int64_t n = css::ParsePx(attrOf(input, "size"));
    if (n < 1) return 10;
    return std::min<int64_t>(n, 80);
}

smallSize smallInlineImageSize(const html::Node& img) {
    auto w = img.Attrs.find("width");
    auto h = img.Attrs.find("height");
    if (w == img.Attrs.end() || h == img.Attrs.end()) return {};
    const int64_t pw = css::ParsePx(w->second), ph = css::ParsePx(h->second);
    if (pw < 1 || pw > 32 || ph < 1 || ph > 32) return {};
    return smallSize{pw, ph, true};
}

int Builder::beginForm(const html::Node& form) {
    html::Form f;
    f.Action = attrOf(form, "action");
    f.Method = base::unicode::ToUpper(attrOf(form, "method"));
    if (f.Method.empty()) f.Method = "GET";
    forms.push_back(std::move(f));
    return static_cast<int>(forms.size() - 1);
}

std::optional<inlineToken> Builder::inputToken(const html::Node& input, const css::Style& st) {
    std::string type = base::unicode::ToLower(attrOf(input, "type"));
    if (type.empty()) type = "text";
    auto& fields = forms[static_cast<size_t>(curForm)].Fields;
    fields.push_back(html::FormField{attrOf(input, "name"), type, attrOf(input, "value"),
                                     attrOf(input, "placeholder")});
    const int fieldIndex = static_cast<int>(fields.size() - 1);
    if (type == "hidden") return std::nullopt;
    const bool submit = type == "submit" || type == "button";
    const html::FormField& f = fields.back();
    std::string label = f.Placeholder;
    if (label.empty()) {
        label = type == "password" ? std::string(base::utf8::RuneCount(f.Value), '*') : f.Value;
    }
    inlineToken tok;
    if (submit) {
        tok.text = label.empty() ? "[ Submit ]" : "[ " + label + " ]";
    } else if (label.empty()) {
        tok.text = "[" + std::string(static_cast<size_t>(textInputCols(input)), '_') + "]";
    } else {
        tok.text = "[" + label + "]";
    }
    tok.style = &st;
    tok.field = FieldRef{curForm, fieldIndex, submit};
    return tok;
}

inlineToken Builder::inlineImageToken(const html::Node& img, int64_t w, int64_t h,
                                      const std::string& href) {
    const std::string src = imageSrc(&img, w, [this](const html::Node& n) { return parentOf(n); });
    Picture pic = fetchImage(src);
    inlineToken tok;
    tok.href = href;
    if (pic) {
        tok.img = std::make_shared<const image::RGBA>(
            raster::scaleExact(*pic, static_cast<int>(w), static_cast<int>(h)));
    } else {
        tok.img = std::make_shared<const image::RGBA>(
            raster::newPlaceholderImage(w, h, raster::FromCSS(kPlaceholderGrey)));
    }
    return tok;
}

void Builder::collectInline(const html::Node& node, const css::Style& st, const std::string& href,
                            int64_t w, Tokens& out) {
    depthGuard guard(*this);
    if (st.Display == "none" || guard.TooDeep()) return;
    const std::string* link = &href;
    if (node.Tag == "a") {
        const std::string& h = attrOf(node, "href");
        if (!h.empty() && h[0] != '#') link = &h;
    }
    for (const auto& childPtr : node.Children) {
        const html::Node& child = *childPtr;
        if (child.Type == html::NodeType::Text) {
            appendTokens(child.Text, &st, *link, out);
            continue;
        }
        if (child.Tag == "style" || child.Tag == "script") continue;
        const css::Style* cs = keep(cascade(child, w, st));
        if (child.Tag == "form") {
            const int saved = curForm;
            curForm = beginForm(child);
            collectInline(child, *cs, *link, w, out);
            curForm = saved;
        } else if (child.Tag == "input" && curForm != -1) {
            auto tok = inputToken(child, *cs);
            if (tok && cs->Display != "none") out.push_back(std::move(*tok));
        } else if (child.Tag == "img") {
            const smallSize sz = smallInlineImageSize(child);
            if (sz.ok && cs->Display != "none")
                out.push_back(inlineImageToken(child, sz.w, sz.h, *link));
        } else {
            collectInline(child, *cs, *link, w, out);
        }
    }
}

}  // namespace zelko::layout::internal
