/*
 * Decides which addresses a page may open, turns logical bounds into device-pixel edges and a
 * zoom, and judges elapsed time and sampled pixels. The functions share no state and do not call
 * each other; callers pass in the clock reading and the picture.
 */
#include "web/web_rules.hpp"

#include <cmath>
#include <cstring>

#include "core/url.hpp"

namespace yalo_native::web {

bool navigation_allowed(std::string_view url, bool test_mode) {
    // The engine reports addresses serialised, so the scheme is in lower case.
    if (url.starts_with("https://")) {
        // The prefix alone would let through an address with no host.
        const auto parsed = core::url::parse(url);
        return parsed && !parsed->host_text().empty();
    }
    // The built-in test page is shown from a data address; it and "about:" pages are
    // allowed only in test mode.
    return test_mode && (url.starts_with("about:") || url.starts_with("data:text/html"));
}

Placement placement(double x, double y, double width, double height, double scale) {
    auto truncate = [](double value) {
        // NaN passes both range checks below, and casting it or an out-of-range double to int is
        // undefined.
        if (std::isnan(value)) return 0;
        value = std::trunc(value);
        if (value > 2147483647.0) return 2147483647;
        if (value < -2147483648.0) return static_cast<int>(-2147483647 - 1);
        return static_cast<int>(value);
    };
    // Edges are truncated, not sizes: x 10.5 and width 20.5 at scale 1 give 10 and 31.
    Placement p{truncate(x * scale), truncate(y * scale), truncate((x + width) * scale),
                truncate((y + height) * scale), 0};
    double zoom = scale * width / 1024.0;
    // NaN ends as 5.0; width 512 at scale 1.5 gives 0.75.
    if (std::isnan(zoom) || zoom > 5.0) zoom = 5.0;
    if (zoom < 0.25) zoom = 0.25;
    p.zoom = zoom;
    return p;
}

bool auto_hide_due(std::uint64_t now_ms, std::uint64_t last_placement_ms) {
    // The first test keeps the unsigned subtraction from wrapping.
    return now_ms > last_placement_ms && now_ms - last_placement_ms > 600;
}

bool is_nonblank(const std::vector<std::uint8_t>& bgra) {
    if (bgra.size() < 4) return false;
    // Pictures under 132 bytes have no sample and count as blank.
    for (std::size_t offset = 128; offset + 3 < bgra.size(); offset += 128)
        if (std::memcmp(bgra.data() + offset, bgra.data(), 4) != 0) return true;
    return false;
}

}  // namespace yalo_native::web

namespace yalo_native::web {

const char* const FIXTURE_ADDRESS = "https://classroom-fixture.invalid/fixture";
const char* const FIXTURE_PAGE =
    "<!doctype html>\n<meta charset=utf-8><title>课堂网页 · 输入测试</title><style>body{margin:0;background:#edf7f0;"
    "color:#164836;font:28px sans-serif}header{background:#126746;color:#fff;padding:48px}main{padding:40px}"
    "input,button{font:24px sans-serif;padding:16px}section{height:1200px;background:linear-gradient(#edf7f0,"
    "#d5dcff)}</style><body><header>植物观察课堂</header><main><h1>可输入、点击与滚动</h1><input aria-label=\""
    "观察记录\" placeholder=输入观察记录><button onclick=\"this.textContent='已完成';document.title='网页交互完成'"
    "\">完成观察</button><section>向下滚动查看更多内容</section></main>";

}  // namespace yalo_native::web
