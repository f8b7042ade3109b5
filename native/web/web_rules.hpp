#pragma once
// Pure rules of the embedded web view, kept apart so that they can be tested on their own.
#include <cstdint>
#include <string_view>
#include <vector>

namespace yalo_native::web {

// Whether a page may navigate to `url`: "https://" (case-sensitive), or, for the
// built-in test page only, "about:".
bool navigation_allowed(std::string_view url, bool test_mode);

struct Placement {
    int left, top, right, bottom;  // device pixels, truncated toward zero
    double zoom;                   // page zoom: 1024 CSS pixels across the object
};

// Bounds in logical pixels of the window's client area at the window's scale.
Placement placement(double x, double y, double width, double height, double scale);

// More than 600 ms since the last placement of a shown view.
bool auto_hide_due(std::uint64_t now_ms, std::uint64_t last_placement_ms);

// Some sample (every 32nd pixel, all four bytes) differs from the first pixel.
bool is_nonblank(const std::vector<std::uint8_t>& bgra);

// The web self-tests' fixture address and built-in page.
extern const char* const FIXTURE_ADDRESS;
extern const char* const FIXTURE_PAGE;

}  // namespace yalo_native::web

struct YaloWeb;

namespace yalo_native::web {
// For tests: how many navigations the view refused so far.
std::uint64_t refused_navigations(const YaloWeb* web);
// For tests: the view's browser profile folder.
const char* profile_folder(const YaloWeb* web);
}  // namespace yalo_native::web
