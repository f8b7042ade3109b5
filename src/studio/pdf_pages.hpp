#pragma once
// The page images of the PDF open on the studio canvas: at most three rendered pages,
// least recently used first out, and at most one render in flight. Renders carry the
// tag of the document they were started for, so a result that arrives after another
// document was opened is dropped without touching the new document's state.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace studio {

inline constexpr std::size_t PAGE_CACHE_LIMIT = 3;

template <class Image>
struct PdfPages {
    std::uint64_t document = 0;  // tag of the open document
    std::deque<std::pair<std::uint64_t, Image>> cache;  // oldest at the front
    bool rendering = false;

    const Image* find(std::uint64_t page) const {
        for (const auto& [p, image] : cache)
            if (p == page) return &image;
        return nullptr;
    }

    // A hit becomes the most recently used entry.
    bool touch(std::uint64_t page) {
        for (auto it = cache.begin(); it != cache.end(); ++it) {
            if (it->first != page) continue;
            auto entry = std::move(*it);
            cache.erase(it);
            cache.push_back(std::move(entry));
            return true;
        }
        return false;
    }

    // Whether the page should be rendered now; when so, the render counts as in flight.
    bool begin_render(std::uint64_t page, std::optional<std::uint64_t> failed_page) {
        if (touch(page) || rendering || failed_page == page) return false;
        rendering = true;
        return true;
    }

    // A render result for `tag`: false (nothing changed) when it belongs to another
    // document. `release` gets each evicted image.
    template <class Release>
    bool accept(std::uint64_t tag, std::uint64_t page, std::optional<Image> image, Release&& release) {
        if (tag != document) return false;
        rendering = false;
        if (!image) return true;
        for (auto it = cache.begin(); it != cache.end(); ++it) {
            if (it->first != page) continue;
            release(it->second);
            cache.erase(it);
            break;
        }
        cache.emplace_back(page, std::move(*image));
        while (cache.size() > PAGE_CACHE_LIMIT) {
            release(cache.front().second);
            cache.pop_front();
        }
        return true;
    }

    template <class Release>
    void release_all(Release&& release) {
        for (auto& entry : cache) release(entry.second);
        cache.clear();
    }
};

}  // namespace studio
