#pragma once

// Plain-text rendering of a page for a terminal, with its numbered links, its forms and its
// script texts; the block-tag set and the form records that layout shares.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "web/html/node.h"

namespace zelko::html {

// One input field of a form.
struct FormField {
    std::string Name;
    std::string Type;  // lower case; "text" when absent or empty
    std::string Value;
    std::string Placeholder;

    bool operator==(const FormField&) const = default;
};

// One form of a page.
struct Form {
    std::string Action;  // as written, not resolved
    std::string Method;  // upper case; "GET" when absent or empty
    std::vector<FormField> Fields;

    // The fields a user types into (text, email, search, url, password and the empty type),
    // as copies in field order.
    std::vector<FormField> TextFields() const;

    bool operator==(const Form&) const = default;
};

// What rendering a page gives.
struct Rendered {
    std::string Text;
    // The href of each numbered link; marker n belongs to entry n-1.
    std::vector<std::string> Links;
    // In the order in which the forms end; marker fn belongs to entry n-1.
    std::vector<Form> Forms;
    std::vector<std::string> Scripts;
};

// Elements that begin and end a line of text.
inline constexpr std::array<std::string_view, 45> blockTags = {
    "p",       "div",    "br",         "hr",      "li",       "ul",     "ol",      "tr",
    "table",   "pre",    "blockquote", "section", "article",  "header", "footer",  "nav",
    "h1",      "h2",     "h3",         "h4",      "h5",       "h6",     "tbody",   "thead",
    "tfoot",   "td",     "th",         "center",  "main",     "aside",  "figure",  "figcaption",
    "dl",      "dt",     "dd",         "caption", "fieldset", "legend", "address", "details",
    "summary", "dialog", "hgroup",     "menu",    "form",
};

// Whether `tag` is in blockTags (exact match).
bool IsBlockTag(std::string_view tag);

// Parses `text` and renders it with flattenText.
Rendered Render(std::string_view text);

// The rendering of a tree: text with link and form markers, links, forms and scripts.
Rendered flattenText(const Node& root);

// Collapses white space within each line, runs of blank lines to one, trims the ends and ends
// the text with exactly one line break.
std::string tidy(std::string_view raw);

}  // namespace zelko::html
