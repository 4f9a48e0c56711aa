// Video elements: the first frame of the video, through the page's image cache, or a
// labelled placeholder while there is none.

#include <utility>

#include "media/video/video.h"
#include "web/fetch/fetch.h"
#include "web/layout/internal/builder.h"

namespace zelko::layout::internal {

// Picks one address for a video, loads its first frame through the image cache and boxes it scaled
// to the given width. An empty address or a null picture leads to the placeholder instead. A later
// source child is no fallback when the chosen address fails to load.
std::string videoSrc(const html::Node& video) {
    auto it = video.Attrs.find("src");
    if (it != video.Attrs.end() && !it->second.empty()) return it->second;
    for (const auto& c : video.Children) {
        if (c->Type != html::NodeType::Element || c->Tag != "source") continue;
        auto s = c->Attrs.find("src");
        if (s != c->Attrs.end() && !s->second.empty()) return s->second;
    }
    return {};
}

base::Result<image::RGBA> loadVideoFrame(const std::string& url, const fetch::Origin& origin) {
    auto got = TRY(fetch::Fetch(url, origin));
    auto clip = TRY(video::Decode(got.body));
    if (clip.Frames.empty()) return base::Error::New("layout: video has no frames");
    // The clip is local, so its first frame can be moved out rather than copied.
    return std::move(clip.Frames.front());
}

Picture Builder::fetchVideoPoster(std::string_view src) {
    if (src.empty() || images_ == nullptr) return nullptr;
    // The origin is captured by value, so the loader keeps no reference to this Builder.
    return images_->loadWith(fetch::Resolve(base_, src), [o = origin()](const std::string& url) {
        return loadVideoFrame(url, o);
    });
}

std::unique_ptr<Box> Builder::layoutVideo(const html::Node& node, int64_t x, int64_t y, int64_t w,
                                          const css::Style& st) {
    Picture frame = fetchVideoPoster(videoSrc(node));
    if (!frame) return mediaPlaceholder(x, y, w, 32, "[video]", st);
    auto b = std::make_unique<Box>();
    b->Kind = BoxKind::Image;
    b->X = x;
    b->Y = y;
    b->Img = std::make_shared<const image::RGBA>(scaleToWidth(*frame, w));
    // Read from the scaled picture, not from w, so the box matches its pixels.
    b->W = b->Img->W();
    b->H = b->Img->H();
    return b;
}

}  // namespace zelko::layout::internal
