#pragma once
// The content of shared materials: fetched, checked and decoded off the UI thread, one
// material at a time, and kept per asset version so that objects showing the same
// version share one load.
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "control/address.hpp"
#include "control/room/session_client.hpp"
#include "control/scene/scene.hpp"
#include "gui/gui.hpp"
#include "pdf/pdf.hpp"
#include "scene/video.hpp"

namespace workspace::cloud_scene {

struct HydratedPdf {
    std::shared_ptr<pdf::PdfDocument> document;
    std::vector<core::Uuid> page_ids;  // in page order
};

// A decoded picture (premultiplied BGRA) for the board.
struct Raster {
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct Hydrated {
    // Error text, web address, picture, PDF, or video file.
    struct Picture {
        Raster small;                 // within SMALL_PICTURE x SMALL_PICTURE
        std::optional<Raster> large;  // within LARGE_PICTURE x LARGE_PICTURE; only for a near object
    };
    std::variant<std::string, std::monostate, Picture, HydratedPdf, std::shared_ptr<const scene::video::CacheFile>>
        value;
    std::string address;  // for a web link (value holds std::monostate)
    std::optional<control::Json> scene;  // fetched again after a failure
};

namespace texts {
inline constexpr std::string_view WEB_ADAPTER = "尚未支持此网页适配器";
inline constexpr std::string_view WEB_ADDRESS_MISSING = "网页地址缺失";
using control::WEB_ADDRESS_INCOMPLETE;
using control::WEB_ADDRESS_REFUSED;
inline constexpr std::string_view PDF_NO_PAGES = "PDF 清单缺少页码";
inline constexpr std::string_view PDF_BAD_PAGE = "PDF 页码无效";
inline constexpr std::string_view PDF_PAGE_COUNT = "PDF 页数与清单不符";
inline constexpr std::string_view PICTURE_FORMAT = "图片格式无效";
inline constexpr std::string_view PICTURE_DECODE = "图片解码失败或超出限制";
inline constexpr std::string_view SHARED_PDF_LABEL = "课堂 PDF";
}  // namespace texts

// Pictures on the board: every present picture keeps a small one; only the objects among
// the first NEAR_OBJECTS visible ones (the selected one first) keep a large one.
inline constexpr std::uint32_t SMALL_PICTURE = 128;
inline constexpr std::uint32_t LARGE_PICTURE = 1024;
inline constexpr std::size_t NEAR_OBJECTS = 8;
// The decoder's limits for a picture from the service.
inline constexpr std::uint32_t PICTURE_MAX_SIDE = 16384;
inline constexpr std::uint64_t PICTURE_ALLOCATION = 134'217'728;

// The one web-material address rule.
using control::validate_web_url;
// Page ids of a PDF manifest, checked against the document's page count.
core::Result<std::vector<core::Uuid>> manifest_page_ids(const control::Json& manifest, std::size_t page_count);

// What the board side holds of one content id.
enum class Held {
    Nothing,       // not hydrated yet
    Settled,       // a failure, PDF, video or web address: nothing more to fetch
    SmallPicture,  // a picture without its large form
    BothPictures,
};

// The content ids of the first NEAR_OBJECTS visible (object id, content id) pairs.
std::set<core::Uuid> near_contents(const std::vector<std::pair<core::Uuid, core::Uuid>>& visible);

// The index of the first visible pair to hydrate, in visible order: a confirmed object
// whose content is not held yet, or a near one that holds only its small picture.
std::optional<std::size_t> hydration_candidate(const std::vector<std::pair<core::Uuid, core::Uuid>>& visible,
                                               const std::set<core::Uuid>& near,
                                               const std::function<bool(const core::Uuid&)>& confirmed,
                                               const std::function<Held(const core::Uuid&)>& held);

// A picture material's bytes decoded: the small picture, and the large one when `near`;
// or the failure text.
Hydrated decode_picture(std::string_view bytes, bool near);

// One fetched material's content checked and opened by its manifest's kind (`near`: see
// decode_picture).
Hydrated hydrate_content(const control::scene::MaterialContent& content, bool near);

// The background part: fetch and check one material's content (`near`: see decode_picture).
Hydrated hydrate(const control::room::SessionClient& client, const core::Uuid& object, bool near);

}  // namespace workspace::cloud_scene
