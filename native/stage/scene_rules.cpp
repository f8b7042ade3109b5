/*
 * Classifies text handed to the scene layer and does the arithmetic of video positions, without
 * any state.
 */
#include <algorithm>
#include <cstdio>

#include "core/url.hpp"
#include "stage/scene_rules.hpp"

namespace call::scene {

LoadKind load_kind(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return LoadKind::Refused;
    if (text[first] == '<') return LoadKind::Page;
    if (const auto url = core::url::parse(text); url && url->scheme == "https" && !url->host_text().empty())
        return LoadKind::Address;
    // This looks at the untrimmed text, so a blank before the slash means refusal.
    if (text.starts_with("/") && text.find('\0') == std::string_view::npos) return LoadKind::Video;
    return LoadKind::Refused;
}

std::int64_t skip_target(std::int64_t position_ms, std::int64_t skip_ms, std::int64_t duration_ms) {
    std::int64_t target = position_ms + skip_ms;
    // 58000 + 4000 with a duration of 60000 gives 60000; with duration 0 it stays 62000.
    if (duration_ms > 0) target = std::min(target, duration_ms);
    return std::max<std::int64_t>(target, 0);
}

std::string_view clock_text(std::int64_t ms, char (&buffer)[16]) {
    // 65400 ms gives 65 s and "1:05"; an hour reads "60:00". The returned view points into the
    // caller's buffer.
    const std::int64_t s = std::max<std::int64_t>(ms, 0) / 1000;
    const int n = std::snprintf(buffer, sizeof buffer, "%lld:%02lld", static_cast<long long>(s / 60),
                                static_cast<long long>(s % 60));
    return std::string_view(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

}  // namespace call::scene
