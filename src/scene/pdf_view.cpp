/*
 * Lays PDF pages out in one centred column and maps between column coordinates, in page units, and
 * the object's rectangle. The position is stored as an anchor: a fraction of one page that sits at
 * a fraction of the rectangle. origin turns that anchor into the column point at the rectangle's
 * top left corner, and scroll_to turns such a point back into an anchor. Zooming and page
 * rectangles are both built on these two conversions and on scale.
 */
#include "scene/pdf_view.hpp"

#include <algorithm>
#include <cmath>

namespace scene::pdf_view {

namespace {

bool usable(float v) { return std::isfinite(v) && v > 0; }

// min of the two quotients, the other one when one is NaN.
double fit(double w, double h, double pw, double ph) { return std::fmin(w / pw, h / ph); }

std::size_t page_at(const std::vector<double>& tops, double y) {
    // the largest index whose top is at most y; 0 when none
    auto it = std::upper_bound(tops.begin(), tops.end(), y);
    if (it == tops.begin()) return 0;
    return static_cast<std::size_t>(it - tops.begin()) - 1;
}

}  // namespace

std::optional<PdfView> PdfView::make(const PageSizes& pages, std::uint64_t page, const Rect& rect) {
    if (!pages || pages->empty()) return std::nullopt;
    for (auto [w, h] : *pages)
        if (!usable(w) || !usable(h)) return std::nullopt;
    if (page >= pages->size()) return std::nullopt;
    auto layout = std::make_shared<PdfLayout>();
    layout->pages = pages;
    double top = 0;
    for (std::size_t i = 0; i < pages->size(); ++i) {
        layout->tops.push_back(top);
        auto [w, h] = (*pages)[i];
        layout->width = std::max(layout->width, static_cast<double>(w));
        top += h;
        // The gap goes only between pages: two pages of height 800 get tops 0 and 816 and a total
        // height of 1616.
        if (i + 1 < pages->size()) top += PAGE_GAP;
    }
    layout->height = top;
    PdfView view;
    view.layout = std::move(layout);
    view.page = page;
    auto [w0, h0] = (*pages)[0];
    auto [wp, hp] = (*pages)[page];
    double sp = fit(rect.width, rect.height, wp, hp), s0 = fit(rect.width, rect.height, w0, h0);
    // Zoom is relative to the first page's fit, so this value makes the chosen page fit instead.
    // In a 600 by 400 rectangle, a 600 by 800 first page fits at 0.5 and a 300 by 400 page at 1,
    // giving zoom 2.
    view.zoom = std::clamp(static_cast<float>(sp / s0), 0.5f, 8.0f);
    // An empty rectangle gives 0 / 0, and clamp lets NaN through.
    if (std::isnan(view.zoom)) view.zoom = 1;
    return view;
}

double PdfView::scale(const Rect& rect) const {
    auto [w0, h0] = (*layout->pages)[0];
    return fit(rect.width, rect.height, w0, h0) * zoom;
}

std::pair<double, double> PdfView::origin(const Rect& rect) const {
    auto [wp, hp] = (*layout->pages)[page];
    double s = scale(rect);
    double lp = (layout->width - wp) / 2, tp = layout->tops[page];
    // Stored values are 32-bit; the arithmetic is 64-bit.
    const double px = point.x, py = point.y, vx = viewport.x, vy = viewport.y;
    return {lp + px * wp - vx * rect.width / s, tp + py * hp - vy * rect.height / s};
}

void PdfView::scroll_to(double ox, double oy, const Rect& rect) {
    const auto& L = *layout;
    double s = scale(rect);
    double gw = rect.width / s, gh = rect.height / s;
    // A column narrower than the view is centred, which makes the origin negative: width 600 in a
    // view of 1000 gives -200.
    ox = L.width <= gw ? (L.width - gw) / 2 : std::clamp(ox, 0.0, L.width - gw);
    oy = L.height <= gh ? (L.height - gh) / 2 : std::clamp(oy, 0.0, L.height - gh);
    double cy = oy + gh / 2;
    std::size_t i = page_at(L.tops, cy);
    // page_at counts the gap as part of the page above it; past the gap's middle the next page
    // becomes the anchor. With page 0 ending at 800, a centre at 809 selects page 1.
    if (i + 1 < L.tops.size() && cy > L.tops[i] + (*L.pages)[i].second + PAGE_GAP / 2) ++i;
    page = i;
    auto [wp, hp] = (*L.pages)[i];
    double lp = (L.width - wp) / 2, tp = L.tops[i];
    point = {static_cast<float>(std::clamp((ox + gw / 2 - lp) / wp, 0.0, 1.0)),
             static_cast<float>(std::clamp((cy - tp) / hp, 0.0, 1.0))};
    // Computed from the clamped and rounded point, so that origin gives back ox and oy to within
    // 32-bit rounding even when the view's centre lies outside the page.
    viewport = {static_cast<float>((lp + point.x * static_cast<double>(wp) - ox) / gw),
                static_cast<float>((tp + point.y * static_cast<double>(hp) - oy) / gh)};
}

void PdfView::zoom_at(float x, float y, float factor, const Rect& rect) {
    // Written as a negation so that a NaN factor is refused too.
    if (!std::isfinite(x) || !std::isfinite(y) || !(factor > 0) || std::isinf(factor)) return;
    auto [ox, oy] = origin(rect);
    auto [w0, h0] = (*layout->pages)[0];
    double s0 = fit(rect.width, rect.height, w0, h0);
    double old_scale = s0 * zoom;
    zoom = std::clamp(factor * zoom, 0.5f, 8.0f);
    double new_scale = s0 * zoom;
    double dx = static_cast<double>(x) - rect.x, dy = static_cast<double>(y) - rect.y;
    // Keeps the content under (x, y) in place unless scroll_to has to clamp: going from scale 1 to
    // 2 at dx = 100 moves the origin by 100 - 50 = 50.
    scroll_to(ox + dx / old_scale - dx / new_scale, oy + dy / old_scale - dy / new_scale, rect);
}

std::optional<Rect> PdfView::page_rect(std::uint64_t index, const Rect& rect) const {
    const auto& L = *layout;
    if (index >= L.pages->size()) return std::nullopt;
    auto [ox, oy] = origin(rect);
    double s = scale(rect);
    auto [wi, hi] = (*L.pages)[index];
    auto dx = static_cast<float>(((L.width - wi) / 2 - ox) * s);
    auto dy = static_cast<float>((L.tops[index] - oy) * s);
    return Rect{rect.x + dx, rect.y + dy, static_cast<float>(wi * s), static_cast<float>(hi * s)};
}

std::vector<std::pair<std::uint64_t, Rect>> PdfView::visible_pages(const Rect& rect) const {
    std::vector<std::pair<std::uint64_t, Rect>> out;
    const auto& L = *layout;
    auto [ox, oy] = origin(rect);
    double bottom = oy + rect.height / scale(rect);
    // Starts at the last page whose top is at or above the view. That page may already have
    // scrolled past, leaving only its gap in view, hence the overlap test.
    for (std::size_t i = page_at(L.tops, oy); i < L.pages->size() && L.tops[i] < bottom; ++i) {
        auto r = page_rect(i, rect);
        if (r && r->overlaps(rect)) out.emplace_back(i, *r);
    }
    return out;
}

}  // namespace scene::pdf_view
