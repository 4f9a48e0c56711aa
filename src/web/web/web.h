#pragma once

// The web engine as its callers see it: the browsers, the text browser, the HTTP commands and
// the page-script bindings reach the engine through these operations only. Each forwards to
// one operation of an inner package with the same arguments, results, errors and threading
// rules; the inner packages' types (html::Node, layout::Document, fetch::Response, ...) are
// used as they are.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/css/style.h"
#include "web/fetch/fetch.h"
#include "web/fetch/session.h"
#include "web/fetch/websocket.h"
#include "web/html/node.h"
#include "web/html/parse.h"
#include "web/html/render.h"
#include "web/layout/imagecache.h"
#include "web/layout/layout.h"
#include "web/raster/raster.h"

namespace zelko::web {

// HTML text to a document tree.
inline html::NodePtr Parse(std::string_view text) {
    return html::Parse(text);
}
inline std::string Title(const html::Node& root) {
    return html::Title(root);
}
inline std::vector<std::string> Scripts(const html::Node& root) {
    return html::Scripts(root);
}
// A page as plain text with its links, forms and scripts.
inline html::Rendered Render(std::string_view text) {
    return html::Render(text);
}

inline std::optional<css::Color> ParseColor(std::string_view text) {
    return css::ParseColor(text);
}

// One HTTP request without cookies or cache.
inline base::Result<fetch::Response> Do(std::string_view method, std::string_view url,
                                        const std::map<std::string, std::string>& headers,
                                        std::string_view body, const fetch::Origin& origin = {}) {
    return fetch::Do(method, url, headers, body, origin);
}
inline std::string Resolve(std::string_view base, std::string_view ref) {
    return fetch::Resolve(base, ref);
}
inline std::string DecodeHTML(std::string_view body, std::string_view contentType) {
    return fetch::DecodeHTML(body, contentType);
}
inline std::unique_ptr<fetch::Session> NewSession() {
    return fetch::NewSession();
}
inline base::Result<std::unique_ptr<fetch::WSConn>> DialWebSocket(
    std::string_view url, const fetch::DialOptions& options = {}) {
    return fetch::DialWebSocket(url, options);
}

inline layout::Document Layout(html::Node& root, std::string_view base, int64_t viewportW,
                               int64_t viewportH, layout::ImageCache* images,
                               layout::SheetMap* sheets) {
    return layout::Layout(root, base, viewportW, viewportH, images, sheets);
}
inline layout::CanvasDims CanvasSize(const html::Node& canvas) {
    return layout::CanvasSize(canvas);
}
inline std::shared_ptr<layout::ImageCache> NewImageCache(fetch::Origin origin = {}) {
    return layout::NewImageCache(std::move(origin));
}

inline void FillRect(image::RGBA& img, int64_t x, int64_t y, int64_t w, int64_t h,
                     raster::Color c) {
    raster::FillRect(img, x, y, w, h, c);
}
inline void StrokeRect(image::RGBA& img, int64_t x, int64_t y, int64_t w, int64_t h,
                       raster::Color c) {
    raster::StrokeRect(img, x, y, w, h, c);
}
inline void FillPolygon(image::RGBA& img, const std::vector<raster::Point>& points,
                        raster::Color c) {
    raster::FillPolygon(img, points, c);
}
inline void StrokePolyline(image::RGBA& img, const std::vector<raster::Point>& points,
                           raster::Closed closed, raster::Color c) {
    raster::StrokePolyline(img, points, closed, c);
}

}  // namespace zelko::web
