// Inline flow: the tokens of a subtree, the line breaker with its measuring, alignment and
// line height, small inline pictures, and the forms and field tokens.

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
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

// Names are compared as views: their sizes first, without measuring the literal.
using namespace std::string_view_literals;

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

Tokens tokensFromText(std::string_view text, const css::Style* style, std::string_view href) {
    Tokens out;
    appendTokens(text, style, href, out);
    return out;
}

namespace {

// What each byte of page text is: part of a word, ASCII space (as the rune test counts it),
// or the start of a rune the decoder must read.
enum byteKind : uint8_t { kWordByte = 0, kSpaceByte = 1, kRuneByte = 2 };

const std::array<uint8_t, 256>& byteKinds() {
    static const std::array<uint8_t, 256> kTable = [] {
        std::array<uint8_t, 256> t{};
        for (char32_t r = 0; r < 256; r++)
            t[r] = r >= 0x80 ? kRuneByte : base::unicode::IsSpace(r) ? kSpaceByte : kWordByte;
        return t;
    }();
    return kTable;
}

}  // namespace

void appendTokens(std::string_view text, const css::Style* style, std::string_view href,
                  Tokens& out) {
    const std::array<uint8_t, 256>& kinds = byteKinds();
    auto kindAt = [&](size_t i) { return kinds[static_cast<unsigned char>(text[i])]; };
    size_t i = 0, start = 0;
    bool inWord = false;
    while (i < text.size()) {
        // ASCII bytes are their own runes: most page text skips the decoder, and a word's
        // bytes are passed over in one loop.
        const uint8_t kind = kindAt(i);
        if (kind == kWordByte) {
            if (!inWord) {
                start = i;
                inWord = true;
            }
            for (i++; i < text.size() && kindAt(i) == kWordByte;) i++;
            continue;
        }
        bool space = true;
        size_t size = 1;
        if (kind == kRuneByte) {
            const base::utf8::Decoded d = base::utf8::DecodeRune(text.substr(i));
            space = d.size > 0 && base::unicode::IsSpace(d.rune) &&
                    !(d.rune == base::utf8::kRuneError && d.size == 1);
            size = static_cast<size_t>(std::max(d.size, 1));
        }
        if (space && inWord) {
            out.push_back(inlineToken{text.substr(start, i - start), style, href, {}, {}});
            inWord = false;
        } else if (!space && !inWord) {
            start = i;
            inWord = true;
        }
        i += size;
    }
    if (inWord) out.push_back(inlineToken{text.substr(start), style, href, {}, {}});
}

namespace {

// Whether two words hold the same bytes: words are short, and a loop costs less than a call.
bool sameBytes(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

// FNV-1a: page words are short, and the table wants a hash it can take inline.
uint64_t wordHash(std::string_view word) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (const char c : word) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    return h;
}

}  // namespace

int64_t wordWidths::measure(font::Face* face, int64_t px, std::string_view word) {
    // The table stays at most three quarters full.
    if (used_ * 4 >= slots_.size() * 3) grow();
    const uint64_t hash = wordHash(word) ^ static_cast<uint64_t>(px);
    const size_t mask = slots_.size() - 1;
    size_t at = hash & mask;
    for (; slots_[at].px != 0; at = (at + 1) & mask) {
        const slot& s = slots_[at];
        if (s.hash == hash && s.px == px &&
            sameBytes(std::string_view(words_).substr(s.at, s.size), word))
            return s.width;
    }
    const int w = font::Measure(face, word);
    // Sizes beyond a face's bound, and text beyond what a slot can point into, are measured
    // each time.
    if (px < 1 || px > font::kMaxFacePx || words_.size() + word.size() > UINT32_MAX) return w;
    slots_[at] = slot{hash, static_cast<uint32_t>(words_.size()),
                      static_cast<uint32_t>(word.size()), static_cast<int32_t>(px), w};
    words_ += word;
    used_++;
    return w;
}

void wordWidths::grow() {
    std::vector<slot> old = std::move(slots_);
    slots_ = std::vector<slot>(std::max<size_t>(2048, old.size() * 2));
    const size_t mask = slots_.size() - 1;
    for (const slot& s : old) {
        if (s.px == 0) continue;
        size_t at = s.hash & mask;
        while (slots_[at].px != 0) at = (at + 1) & mask;
        slots_[at] = s;
    }
}

const wordWidths::sized& wordWidths::faceOf(int64_t px) {
    // A page uses a handful of sizes.
    for (const sized& f : faces_) {
        if (f.px == px) return f;
    }
    font::Face* face = font::Scalable(static_cast<int>(px));
    faces_.push_back(sized{px, face, font::RuneWidth(face, U' ')});
    return faces_.back();
}

Wrapped wrapInline(std::span<const inlineToken> tokens, int64_t x, int64_t y, int64_t w,
                   wordWidths* widths) {
    Wrapped out;
    if (tokens.empty()) return out;
    const css::Style& first = tokens.front().style ? *tokens.front().style : defaultTokenStyle();
    const std::string& align = first.TextAlign;

    // Where each token goes and where the lines break, then the lines, each made at its size.
    std::vector<wordWidths::placed> local;
    std::vector<wordWidths::placed>& placed = widths != nullptr ? widths->scratch : local;
    // Only grown: every place a run uses is written before it is read.
    if (placed.size() < tokens.size()) placed.resize(tokens.size());
    size_t lines = 1;
    {
        measurer m;
        int64_t penX = x;
        for (size_t i = 0; i < tokens.size(); i++) {
            const inlineToken& tok = tokens[i];
            const css::Style& st = tok.style ? *tok.style : defaultTokenStyle();
            // The span records the size of the face it was measured with, which the font
            // bounds.
            const int64_t px = st.FontPx < 1 ? 8 : std::min<int64_t>(st.FontPx, font::kMaxFacePx);
            if (widths != nullptr && px != m.px) {
                const wordWidths::sized& f = widths->faceOf(px);
                m.px = f.px;
                m.face = f.face;
                m.spaceW = f.spaceW;
            } else if (widths == nullptr) {
                m.use(px);
            }
            wordWidths::placed& p = placed[i];
            p.px = px;
            p.breaks = false;
            if (tok.img) {
                p.w = tok.img->W();
                p.h = tok.img->H();
            } else {
                p.w = widths != nullptr ? widths->measure(m.face, px, tok.text)
                                        : font::Measure(m.face, tok.text);
                p.h = st.LineHeightSet ? st.LineHeight : int64_t{font::Height(m.face)} + 2;
            }
            if (i > 0) {
                if (x + w < penX + m.spaceW + p.w) {
                    p.breaks = true;
                    lines++;
                    penX = x;
                } else {
                    penX += m.spaceW;
                }
            }
            p.x = penX;
            penX += p.w;
        }
    }

    out.lines.resize(lines);
    int64_t penY = y;
    size_t start = 0;
    for (Line& line : out.lines) {
        size_t end = start;
        int64_t lineH = 0;
        do {
            lineH = std::max(lineH, placed[end].h);
        } while (++end < tokens.size() && !placed[end].breaks);
        const wordWidths::placed& last = placed[end - 1];
        const int64_t off =
            align == "justify"sv ? 0 : alignOffset(align, x + w - (last.x + last.w));
        line.Spans.reserve(end - start);
        for (size_t i = start; i < end; i++) {
            const inlineToken& tok = tokens[i];
            const css::Style& st = tok.style ? *tok.style : defaultTokenStyle();
            const wordWidths::placed& p = placed[i];
            // Made whole in place: a span is large, and clearing it first costs as much.
            line.Spans.push_back(Span{
                .Text = std::string(tok.text),
                .X = p.x + off,
                .Y = penY,
                .W = p.w,
                .H = lineH,
                .Color = st.Color,
                .Bold = st.Bold,
                .Scale = std::max<int64_t>(st.Scale, 1),
                .FontPx = p.px,
                .Href = std::string(tok.href),
                .Field = tok.field,
                .Img = tok.img,
            });
        }
        penY += lineH;
        start = end;
    }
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
    if (type == "hidden"sv) return std::nullopt;
    const bool submit = type == "submit"sv || type == "button"sv;
    const html::FormField& f = fields.back();
    std::string label = f.Placeholder;
    if (label.empty()) {
        label = type == "password"sv ? std::string(base::utf8::RuneCount(f.Value), '*') : f.Value;
    }
    inlineToken tok;
    if (submit) {
        tok.text = keepText(label.empty() ? "[ Submit ]" : "[ " + label + " ]");
    } else if (label.empty()) {
        tok.text =
            keepText("[" + std::string(static_cast<size_t>(textInputCols(input)), '_') + "]");
    } else {
        tok.text = keepText("[" + label + "]");
    }
    tok.style = &st;
    tok.field = FieldRef{curForm, fieldIndex, submit};
    return tok;
}

inlineToken Builder::inlineImageToken(const html::Node& img, int64_t w, int64_t h,
                                      std::string_view href) {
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

void Builder::collectInline(const html::Node& node, const css::Style& st, std::string_view href,
                            int64_t w, Tokens& out) {
    depthGuard guard(*this);
    if (st.Display == "none"sv || guard.TooDeep()) return;
    std::string_view link = href;
    if (node.Tag == "a"sv) {
        const std::string& h = attrOf(node, "href");
        if (!h.empty() && h[0] != '#') link = h;
    }
    for (const auto& childPtr : node.Children) {
        const html::Node& child = *childPtr;
        if (child.Type == html::NodeType::Text) {
            appendTokens(child.Text, &st, link, out);
            continue;
        }
        if (child.Tag == "style"sv || child.Tag == "script"sv) continue;
        const css::Style* cs = keep(cascade(child, w, st));
        if (child.Tag == "form"sv) {
            const int saved = curForm;
            curForm = beginForm(child);
            collectInline(child, *cs, link, w, out);
            curForm = saved;
        } else if (child.Tag == "input"sv && curForm != -1) {
            auto tok = inputToken(child, *cs);
            if (tok && cs->Display != "none"sv) out.push_back(std::move(*tok));
        } else if (child.Tag == "img"sv) {
            const smallSize sz = smallInlineImageSize(child);
            if (sz.ok && cs->Display != "none"sv)
                out.push_back(inlineImageToken(child, sz.w, sz.h, link));
        } else {
            collectInline(child, *cs, link, w, out);
        }
    }
}

}  // namespace zelko::layout::internal
