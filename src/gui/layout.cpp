#include "gui/layout.hpp"

#include <cmath>
#include <limits>

// gcc 12 reports std::optional<float> members as maybe-uninitialized after ternaries.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace gui {

namespace {

constexpr float INF = std::numeric_limits<float>::infinity();

float clampf(float v, float lo, float hi) { return std::max(lo, std::min(v, hi)); }

}  // namespace

LayoutEngine::Box LayoutEngine::resolve_box(const Style& s, float rem, std::optional<float> pw) {
    // Fractions of padding and margin are of the containing block's width on both axes.
    auto r = [&](Length l) { return l.resolve_or_zero(rem, pw); };
    Box b;
    b.pad = {r(s.padding.top), r(s.padding.right), r(s.padding.bottom), r(s.padding.left)};
    b.border = {r(s.border.top), r(s.border.right), r(s.border.bottom), r(s.border.left)};
    b.margin = {r(s.margin.top), r(s.margin.right), r(s.margin.bottom), r(s.margin.left)};
    return b;
}

namespace {

AvailableSpace shrink_space(AvailableSpace a, float by) {
    if (a.is_definite()) return AvailableSpace::definite(std::max(0.f, a.value - by));
    return a;
}

bool same(std::optional<float> a, std::optional<float> b) { return a == b; }

bool uses_parent_fraction(const Style& s) {
    auto f = [](const Length& l) { return l.kind == Length::Kind::Fraction; };
    auto e = [&](const Edges<Length>& x) { return f(x.top) || f(x.right) || f(x.bottom) || f(x.left); };
    return f(s.width) || f(s.height) || f(s.min_width) || f(s.min_height) || f(s.max_width) || f(s.max_height) ||
           e(s.padding) || e(s.margin) || e(s.border) || e(s.inset);
}

}  // namespace

void LayoutEngine::set_rem_size(float rem) {
    rem_ = rem;
    for (std::size_t i = 0; i < count_; ++i)
        if (!nodes_[i].uses_parent_fraction) nodes_[i].box = resolve_box(*nodes_[i].style, rem_, std::nullopt);
}

LayoutEngine::Node& LayoutEngine::next_node(const Style* style) {
    if (count_ == nodes_.size()) nodes_.emplace_back();
    Node& n = nodes_[count_++];
    n.style = style;
    n.uses_parent_fraction = uses_parent_fraction(*style);
    if (!n.uses_parent_fraction) n.box = resolve_box(*style, rem_, std::nullopt);
    n.children.clear();
    n.measure = nullptr;
    n.layout = {};
    n.extent = {};
    n.cache.clear();
    return n;
}

LayoutId LayoutEngine::add(const Style* style, std::span<const LayoutId> children) {
    Node& n = next_node(style);
    n.children.assign(children.begin(), children.end());
    return static_cast<LayoutId>(count_ - 1);
}

LayoutId LayoutEngine::add_measured(const Style* style, MeasureFn measure) {
    Node& n = next_node(style);
    n.measure = std::move(measure);
    return static_cast<LayoutId>(count_ - 1);
}

void LayoutEngine::compute(LayoutId root, Size available, bool fill_width) {
    for (std::size_t i = 0; i < count_; ++i) nodes_[i].cache.clear();
    const Style& s = *nodes_[root].style;
    Query q;
    q.pw = available.width;
    q.ph = available.height;
    q.kw = s.width.resolve(rem_, available.width);
    if (!q.kw && fill_width) q.kw = available.width;
    q.kh = s.height.resolve(rem_, available.height);
    q.aw = AvailableSpace::definite(available.width);
    q.ah = AvailableSpace::definite(available.height);
    if (!fill_width && !q.kw) {
        Size fit = compute_node(root, q);
        q.kw = fit.width;
    }
    q.perform = true;
    Size size = compute_node(root, q);
    nodes_[root].layout = {{0, 0}, size};
}

Size LayoutEngine::compute_node(LayoutId id, const Query& query) {
    Node& n = nodes_[id];
    // Drop what cannot change the answer, so that equal questions meet in the cache.
    Query q = query;
    if (q.kw) q.aw = AvailableSpace::definite(*q.kw);
    if (q.kh) q.ah = AvailableSpace::definite(*q.kh);
    if (!n.uses_parent_fraction) q.pw = q.ph = std::nullopt;
    if (!q.perform) {
        for (const auto& c : n.cache)
            if (same(c.kw, q.kw) && same(c.kh, q.kh) && same(c.pw, q.pw) && same(c.ph, q.ph) && c.aw == q.aw &&
                c.ah == q.ah && c.content_only == q.content_only)
                return c.result;
    }
    Size result;
    if (n.style->display == Display::None) {
        result = {0, 0};
        if (q.perform)
            for (LayoutId c : n.children) nodes_[c].layout = {};
    } else if (n.measure) {
        result = compute_leaf(n, q);
    } else {
        result = compute_container(id, q);
    }
    if (!q.perform && nodes_[id].cache.size() < 16)
        nodes_[id].cache.push_back({q.kw, q.kh, q.pw, q.ph, q.aw, q.ah, q.content_only, result});
    ++calls_;
    return result;
}

Size LayoutEngine::compute_leaf(Node& n, const Query& q) {
    const Style& s = *n.style;
    const Box b = n.uses_parent_fraction ? resolve_box(s, rem_, q.pw) : n.box;
    auto w = q.kw ? q.kw : q.content_only ? std::nullopt : s.width.resolve(rem_, q.pw);
    auto h = q.kh ? q.kh : q.content_only ? std::nullopt : s.height.resolve(rem_, q.ph);
    if (s.aspect_ratio && *s.aspect_ratio > 0) {
        if (w && !h) h = *w / *s.aspect_ratio;
        else if (h && !w) w = *h * *s.aspect_ratio;
    }
    float min_w = std::max(s.min_width.resolve(rem_, q.pw).value_or(0.f), b.pb_w());
    float max_w = s.max_width.resolve(rem_, q.pw).value_or(INF);
    float min_h = std::max(s.min_height.resolve(rem_, q.ph).value_or(0.f), b.pb_h());
    float max_h = s.max_height.resolve(rem_, q.ph).value_or(INF);
    Size out;
    if (w && h) {
        out = {*w, *h};
    } else {
        std::optional<float> cw, ch;
        if (w) cw = std::max(0.f, clampf(*w, min_w, max_w) - b.pb_w());
        if (h) ch = std::max(0.f, clampf(*h, min_h, max_h) - b.pb_h());
        AvailableSpace aw = shrink_space(q.aw, b.pb_w());
        if (aw.is_definite() && max_w < INF) aw.value = std::min(aw.value, max_w - b.pb_w());
        Size m = n.measure(cw, ch, aw, shrink_space(q.ah, b.pb_h()));
        out.width = w ? *w : m.width + b.pb_w();
        out.height = h ? *h : m.height + b.pb_h();
    }
    out.width = clampf(out.width, min_w, max_w);
    out.height = clampf(out.height, min_h, max_h);
    n.extent = out;
    return out;
}

struct LayoutEngine::Item {
    LayoutId id;
    const Style* st;
    Box box;
    std::optional<float> main_size, cross_size;  // definite style sizes (border box)
    float min_main = 0, max_main = INF, min_cross = 0, max_cross = INF;
    float base = 0, hyp_main = 0, target_main = 0;
    float hyp_cross = 0, target_cross = 0;
    float margin_main = 0, margin_cross = 0;  // sums of both sides
    float margin_main_start = 0, margin_cross_start = 0;
    bool frozen = false;
    float violation = 0;
    Align align = Align::Stretch;
    float pos_main = 0, pos_cross = 0;
};

struct LayoutEngine::Line {
    std::size_t begin = 0, end = 0;
    float cross = 0;
    float cross_pos = 0;
};

LayoutEngine::LayoutEngine(float rem_size) : rem_(rem_size) {}
LayoutEngine::~LayoutEngine() = default;

Size LayoutEngine::compute_container(LayoutId id, const Query& q) {
    const Style& s = *nodes_[id].style;
    const bool flex = s.is_flex();
    const bool row = flex && s.is_row();
    const bool reverse = flex && (s.direction == FlexDirection::RowReverse || s.direction == FlexDirection::ColumnReverse);
    const Box b = box_of(id, q.pw);

    // The container's own size where it is already fixed.
    auto w = q.kw ? q.kw : q.content_only ? std::nullopt : s.width.resolve(rem_, q.pw);
    auto h = q.kh ? q.kh : q.content_only ? std::nullopt : s.height.resolve(rem_, q.ph);
    if (s.aspect_ratio && *s.aspect_ratio > 0) {
        if (w && !h) h = *w / *s.aspect_ratio;
        else if (h && !w) w = *h * *s.aspect_ratio;
    }
    const float min_w = std::max(s.min_width.resolve(rem_, q.pw).value_or(0.f), b.pb_w());
    const float max_w = std::max(min_w, s.max_width.resolve(rem_, q.pw).value_or(INF));
    const float min_h = std::max(s.min_height.resolve(rem_, q.ph).value_or(0.f), b.pb_h());
    const float max_h = std::max(min_h, s.max_height.resolve(rem_, q.ph).value_or(INF));
    if (w) w = clampf(*w, min_w, max_w);
    if (h) h = clampf(*h, min_h, max_h);

    std::optional<float> inner_w, inner_h;
    if (w) inner_w = std::max(0.f, *w - b.pb_w());
    if (h) inner_h = std::max(0.f, *h - b.pb_h());
    AvailableSpace avail_w = w ? AvailableSpace::definite(*inner_w) : shrink_space(q.aw, b.pb_w());
    AvailableSpace avail_h = h ? AvailableSpace::definite(*inner_h) : shrink_space(q.ah, b.pb_h());
    if (avail_w.is_definite() && max_w < INF) avail_w.value = std::min(avail_w.value, max_w - b.pb_w());
    if (avail_h.is_definite() && max_h < INF) avail_h.value = std::min(avail_h.value, max_h - b.pb_h());

    const std::optional<float> inner_main = row ? inner_w : inner_h;
    const std::optional<float> inner_cross = row ? inner_h : inner_w;
    const AvailableSpace avail_main = row ? avail_w : avail_h;
    const AvailableSpace avail_cross = row ? avail_h : avail_w;
    const float gap_main = (row ? s.gap_x : s.gap_y).resolve_or_zero(rem_, row ? inner_w : inner_h);
    const float gap_cross = (row ? s.gap_y : s.gap_x).resolve_or_zero(rem_, row ? inner_h : inner_w);
    const Align align_items = flex ? s.align_items.value_or(Align::Stretch) : Align::Stretch;

    auto main_of = [&](Size sz) { return row ? sz.width : sz.height; };
    auto cross_of = [&](Size sz) { return row ? sz.height : sz.width; };
    auto measure = [&](const Item& it, std::optional<float> km, std::optional<float> kc, AvailableSpace am,
                       AvailableSpace ac, bool content_only = false) {
        Query cq;
        cq.content_only = content_only;
        cq.pw = inner_w;
        cq.ph = inner_h;
        cq.kw = row ? km : kc;
        cq.kh = row ? kc : km;
        cq.aw = row ? am : ac;
        cq.ah = row ? ac : am;
        return compute_node(it.id, cq);
    };

    // 1. Items and their hypothetical main sizes.
    // This depth's scratch: deeper containers measured below use the next one.
    if (scratch_.size() <= depth_) scratch_.emplace_back();
    Scratch& scratch = scratch_[depth_];
    struct Depth {
        std::size_t& d;
        explicit Depth(std::size_t& x) : d(x) { ++d; }
        ~Depth() { --d; }
    } depth_guard(depth_);
    std::vector<Item>& items = scratch.items;
    items.clear();
    for (LayoutId c : nodes_[id].children) {
        const Style& cs = *nodes_[c].style;
        if (cs.position == Position::Absolute) continue;
        if (cs.display == Display::None) {
            if (q.perform) nodes_[c].layout = {};
            continue;
        }
        Item it{};
        it.id = c;
        it.st = &cs;
        it.box = box_of(c, inner_w);
        auto cw = cs.width.resolve(rem_, inner_w), ch = cs.height.resolve(rem_, inner_h);
        if (cs.aspect_ratio && *cs.aspect_ratio > 0) {
            if (cw && !ch) ch = *cw / *cs.aspect_ratio;
            else if (ch && !cw) cw = *ch * *cs.aspect_ratio;
        }
        float cmin_w = std::max(cs.min_width.resolve(rem_, inner_w).value_or(0.f), it.box.pb_w());
        float cmax_w = std::max(cmin_w, cs.max_width.resolve(rem_, inner_w).value_or(INF));
        float cmin_h = std::max(cs.min_height.resolve(rem_, inner_h).value_or(0.f), it.box.pb_h());
        float cmax_h = std::max(cmin_h, cs.max_height.resolve(rem_, inner_h).value_or(INF));
        it.main_size = row ? cw : ch;
        it.cross_size = row ? ch : cw;
        it.min_main = row ? cmin_w : cmin_h;
        it.max_main = row ? cmax_w : cmax_h;
        it.min_cross = row ? cmin_h : cmin_w;
        it.max_cross = row ? cmax_h : cmax_w;
        if (it.cross_size) it.cross_size = clampf(*it.cross_size, it.min_cross, it.max_cross);
        const auto& m = it.box.margin;
        it.margin_main = row ? m.left + m.right : m.top + m.bottom;
        it.margin_cross = row ? m.top + m.bottom : m.left + m.right;
        it.margin_main_start = row ? m.left : m.top;
        it.margin_cross_start = row ? m.top : m.left;
        it.align = flex ? cs.align_self.value_or(align_items) : Align::Stretch;

        // A stretched item in a container of known cross size knows its cross size already.
        std::optional<float> known_cross = it.cross_size;
        if (!known_cross && it.align == Align::Stretch && inner_cross)
            known_cross = clampf(*inner_cross - it.margin_cross, it.min_cross, it.max_cross);
        AvailableSpace item_avail_cross = shrink_space(avail_cross, it.margin_cross);
        AvailableSpace content_main = avail_main.kind == AvailableSpace::Kind::MinContent
                                          ? AvailableSpace::min_content()
                                          : AvailableSpace::max_content();
        if (!flex) content_main = shrink_space(avail_main, it.margin_main);

        std::optional<float> basis;
        if (flex) basis = cs.basis.resolve(rem_, inner_main);
        if (basis) {
            it.base = std::max(*basis, row ? it.box.pb_w() : it.box.pb_h());
        } else if (it.main_size) {
            it.base = *it.main_size;
        } else {
            it.base = main_of(measure(it, std::nullopt, known_cross, content_main, item_avail_cross));
        }
        // Automatic minimum size: a flex item does not shrink below its min-content size
        // unless it clips its overflow or sets a minimum itself.
        bool min_auto = row ? cs.min_width.is_auto() : cs.min_height.is_auto();
        Overflow ov = row ? cs.overflow_x : cs.overflow_y;
        if (flex && min_auto && ov == Overflow::Visible) {
            float content_min =
                main_of(measure(it, std::nullopt, known_cross, AvailableSpace::min_content(), item_avail_cross, true));
            if (it.main_size) content_min = std::min(content_min, *it.main_size);
            it.min_main = std::max(it.min_main, std::min(content_min, it.max_main));
        }
        it.hyp_main = clampf(it.base, it.min_main, it.max_main);
        items.push_back(it);
    }

    // 2. Lines.
    std::vector<Line>& lines = scratch.lines;
    lines.clear();
    {
        float limit = INF;
        if (flex && s.wrap == FlexWrap::Wrap) {
            if (inner_main) limit = *inner_main;
            else if (avail_main.is_definite()) limit = avail_main.value;
            else if (avail_main.kind == AvailableSpace::Kind::MinContent) limit = 0;
        }
        Line cur;
        float len = 0;
        for (std::size_t i = 0; i < items.size(); ++i) {
            float outer = items[i].hyp_main + items[i].margin_main;
            if (cur.end > cur.begin && len + gap_main + outer > limit + 0.001f) {
                lines.push_back(cur);
                cur = Line{i, i};
                len = 0;
            }
            len += (cur.end > cur.begin ? gap_main : 0) + outer;
            cur.end = i + 1;
        }
        lines.push_back(cur);
    }

    // 3. The container's inner main size.
    float main_size;
    if (inner_main) {
        main_size = *inner_main;
    } else {
        float longest = 0;
        for (const Line& l : lines) {
            float sum = 0;
            for (std::size_t i = l.begin; i < l.end; ++i) sum += items[i].hyp_main + items[i].margin_main;
            if (l.end > l.begin) sum += gap_main * float(l.end - l.begin - 1);
            longest = std::max(longest, sum);
        }
        main_size = longest;
        if (flex && avail_main.is_definite()) main_size = std::min(main_size, avail_main.value);
        float pb = row ? b.pb_w() : b.pb_h();
        main_size = clampf(main_size + pb, row ? min_w : min_h, row ? max_w : max_h) - pb;
    }

    // 4. Flexible lengths, line by line.
    for (const Line& l : lines) {
        float gaps = l.end > l.begin ? gap_main * float(l.end - l.begin - 1) : 0;
        if (!flex) {
            for (std::size_t i = l.begin; i < l.end; ++i) items[i].target_main = items[i].hyp_main;
            continue;
        }
        float used = gaps;
        for (std::size_t i = l.begin; i < l.end; ++i) used += items[i].hyp_main + items[i].margin_main;
        const bool growing = used < main_size;
        for (std::size_t i = l.begin; i < l.end; ++i) {
            Item& it = items[i];
            float factor = growing ? it.st->grow : it.st->shrink;
            it.frozen = factor == 0 || (growing && it.base > it.hyp_main) || (!growing && it.base < it.hyp_main);
            it.target_main = it.hyp_main;
        }
        auto free_space = [&] {
            float sum = gaps;
            for (std::size_t i = l.begin; i < l.end; ++i)
                sum += (items[i].frozen ? items[i].target_main : items[i].base) + items[i].margin_main;
            return main_size - sum;
        };
        const float initial_free = free_space();
        for (int guard = 0; guard < 64; ++guard) {
            bool any = false;
            float sum_factors = 0, sum_scaled = 0;
            for (std::size_t i = l.begin; i < l.end; ++i) {
                if (items[i].frozen) continue;
                any = true;
                sum_factors += growing ? items[i].st->grow : items[i].st->shrink;
                sum_scaled += items[i].st->shrink * items[i].base;
            }
            if (!any) break;
            float free = free_space();
            if (sum_factors < 1) {
                float cand = initial_free * sum_factors;
                if (std::fabs(cand) < std::fabs(free)) free = cand;
            }
            float total_violation = 0;
            for (std::size_t i = l.begin; i < l.end; ++i) {
                Item& it = items[i];
                if (it.frozen) continue;
                float t = it.base;
                if (growing && sum_factors > 0) t = it.base + free * (it.st->grow / sum_factors);
                else if (!growing && sum_scaled > 0) t = it.base + free * (it.st->shrink * it.base / sum_scaled);
                float c = clampf(t, it.min_main, it.max_main);
                it.violation = c - t;
                total_violation += it.violation;
                it.target_main = c;
            }
            for (std::size_t i = l.begin; i < l.end; ++i) {
                Item& it = items[i];
                if (it.frozen) continue;
                if (std::fabs(total_violation) < 1e-4f || (total_violation > 0 && it.violation > 0) ||
                    (total_violation < 0 && it.violation < 0))
                    it.frozen = true;
            }
        }
    }

    // 5. Cross sizes.
    for (Item& it : items) {
        if (it.cross_size) {
            it.hyp_cross = *it.cross_size;
        } else {
            std::optional<float> known_cross;
            if (it.align == Align::Stretch && inner_cross && lines.size() == 1)
                known_cross = clampf(*inner_cross - it.margin_cross, it.min_cross, it.max_cross);
            Size sz = measure(it, it.target_main, known_cross, AvailableSpace::definite(it.target_main),
                              shrink_space(avail_cross, it.margin_cross));
            it.hyp_cross = clampf(cross_of(sz), it.min_cross, it.max_cross);
        }
    }
    const float min_cross_c = (row ? min_h : min_w) - (row ? b.pb_h() : b.pb_w());
    const float max_cross_c = (row ? max_h : max_w) - (row ? b.pb_h() : b.pb_w());
    for (Line& l : lines) {
        float m = 0;
        for (std::size_t i = l.begin; i < l.end; ++i) m = std::max(m, items[i].hyp_cross + items[i].margin_cross);
        l.cross = m;
    }
    if (lines.size() == 1) {
        if (inner_cross) lines[0].cross = *inner_cross;
        lines[0].cross = clampf(lines[0].cross, std::max(0.f, min_cross_c), max_cross_c);
    }
    float cross_size;
    {
        float sum = 0;
        for (const Line& l : lines) sum += l.cross;
        sum += gap_cross * float(lines.size() - 1);
        cross_size = inner_cross ? *inner_cross : clampf(sum, std::max(0.f, min_cross_c), max_cross_c);
        // Lines share what is left of a definite cross size (align-content).
        float extra = cross_size - sum;
        Align ac = s.align_content.value_or(Align::Stretch);
        float start = 0, between = gap_cross;
        if (lines.size() > 1 && extra > 0) {
            if (ac == Align::Stretch)
                for (Line& l : lines) l.cross += extra / float(lines.size());
            else if (ac == Align::End) start = extra;
            else if (ac == Align::Center) start = extra / 2;
        }
        float pos = start;
        for (Line& l : lines) {
            l.cross_pos = pos;
            pos += l.cross + between;
        }
    }

    // 6. Stretch, then place.
    const float main_start = row ? b.pad.left + b.border.left : b.pad.top + b.border.top;
    const float cross_start = row ? b.pad.top + b.border.top : b.pad.left + b.border.left;
    Justify justify = flex ? s.justify_content.value_or(Justify::Start) : Justify::Start;
    for (const Line& l : lines) {
        std::size_t n = l.end - l.begin;
        float used = n > 0 ? gap_main * float(n - 1) : 0;
        for (std::size_t i = l.begin; i < l.end; ++i) {
            Item& it = items[i];
            bool cross_auto = !it.cross_size;
            it.target_cross = (it.align == Align::Stretch && cross_auto)
                                  ? clampf(l.cross - it.margin_cross, it.min_cross, it.max_cross)
                                  : it.hyp_cross;
            used += it.target_main + it.margin_main;
        }
        float free = main_size - used;
        float offset = 0, between = gap_main;
        switch (justify) {
            case Justify::Start: break;
            case Justify::End: offset = free; break;
            case Justify::Center: offset = free / 2; break;
            case Justify::SpaceBetween:
                if (free > 0 && n > 1) between += free / float(n - 1);
                break;
            case Justify::SpaceAround:
                if (free > 0 && n > 0) {
                    offset = free / float(n) / 2;
                    between += free / float(n);
                }
                break;
            case Justify::SpaceEvenly:
                if (free > 0) {
                    offset = free / float(n + 1);
                    between += free / float(n + 1);
                }
                break;
        }
        float pos = offset;
        for (std::size_t i = l.begin; i < l.end; ++i) {
            Item& it = items[i];
            it.pos_main = pos + it.margin_main_start;
            if (reverse) it.pos_main = main_size - (pos + it.margin_main) - it.target_main + it.margin_main_start;
            pos += it.target_main + it.margin_main + between;
            float room = l.cross - it.target_cross - it.margin_cross;
            float c = 0;
            if (it.align == Align::End) c = room;
            else if (it.align == Align::Center) c = room / 2;
            it.pos_cross = l.cross_pos + c + it.margin_cross_start;
        }
    }

    Size out = row ? Size{main_size + b.pb_w(), cross_size + b.pb_h()} : Size{cross_size + b.pb_w(), main_size + b.pb_h()};
    if (w) out.width = *w;
    if (h) out.height = *h;
    out.width = clampf(out.width, min_w, max_w);
    out.height = clampf(out.height, min_h, max_h);

    if (q.perform) {
        Size extent{0, 0};
        for (Item& it : items) {
            Query cq;
            cq.pw = inner_w ? inner_w : std::optional<float>(out.width - b.pb_w());
            cq.ph = inner_h ? inner_h : std::optional<float>(out.height - b.pb_h());
            cq.kw = row ? it.target_main : it.target_cross;
            cq.kh = row ? it.target_cross : it.target_main;
            cq.aw = AvailableSpace::definite(*cq.kw);
            cq.ah = AvailableSpace::definite(*cq.kh);
            cq.perform = true;
            Size sz = compute_node(it.id, cq);
            Point loc = row ? Point{main_start + it.pos_main, cross_start + it.pos_cross}
                            : Point{cross_start + it.pos_cross, main_start + it.pos_main};
            nodes_[it.id].layout = {loc, sz};
            extent.width = std::max(extent.width, loc.x + sz.width + it.box.margin.right + b.pad.right);
            extent.height = std::max(extent.height, loc.y + sz.height + it.box.margin.bottom + b.pad.bottom);
        }
        nodes_[id].extent = extent;
        layout_absolute(id, out);
    }
    return out;
}

void LayoutEngine::layout_absolute(LayoutId id, Size border_box) {
    const Style& s = *nodes_[id].style;
    Box b = resolve_box(s, rem_, std::nullopt);
    // The containing block is the padding box.
    const float cb_w = border_box.width - b.border.left - b.border.right;
    const float cb_h = border_box.height - b.border.top - b.border.bottom;
    for (LayoutId c : nodes_[id].children) {
        const Style& cs = *nodes_[c].style;
        if (cs.position != Position::Absolute) continue;
        if (cs.display == Display::None) {
            nodes_[c].layout = {};
            continue;
        }
        Box cb = box_of(c, cb_w);
        auto l = cs.inset.left.resolve(rem_, cb_w), r = cs.inset.right.resolve(rem_, cb_w);
        auto t = cs.inset.top.resolve(rem_, cb_h), bt = cs.inset.bottom.resolve(rem_, cb_h);
        auto w = cs.width.resolve(rem_, cb_w), h = cs.height.resolve(rem_, cb_h);
        float mw = cb.margin.left + cb.margin.right, mh = cb.margin.top + cb.margin.bottom;
        if (!w && l && r) w = std::max(0.f, cb_w - *l - *r - mw);
        if (!h && t && bt) h = std::max(0.f, cb_h - *t - *bt - mh);
        Query q;
        q.pw = cb_w;
        q.ph = cb_h;
        q.kw = w;
        q.kh = h;
        q.aw = AvailableSpace::definite(std::max(0.f, cb_w - l.value_or(0) - r.value_or(0) - mw));
        q.ah = AvailableSpace::definite(std::max(0.f, cb_h - t.value_or(0) - bt.value_or(0) - mh));
        Size sz = compute_node(c, q);  // shrink-to-fit measure
        q.kw = sz.width;
        q.kh = sz.height;
        q.perform = true;
        sz = compute_node(c, q);
        float x, y;
        if (l) x = b.border.left + *l + cb.margin.left;
        else if (r) x = b.border.left + cb_w - *r - cb.margin.right - sz.width;
        else x = b.border.left + b.pad.left + cb.margin.left;
        if (t) y = b.border.top + *t + cb.margin.top;
        else if (bt) y = b.border.top + cb_h - *bt - cb.margin.bottom - sz.height;
        else y = b.border.top + b.pad.top + cb.margin.top;
        nodes_[c].layout = {{x, y}, sz};
    }
}

}  // namespace gui
