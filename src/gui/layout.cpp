#include "gui/layout.hpp"

#include <cmath>
#include <limits>

// gcc 12 reports std::optional<float> members as maybe-uninitialized after ternaries.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace gui {

namespace {

constexpr float INF = std::numeric_limits<float>::infinity();

float clampf(float v, float lo, float hi) { return std::max(lo, std::min(v, hi)); }

bool uses_parent_fraction(const Style& s) {
    auto f = [](const Length& l) { return l.kind == Length::Kind::Fraction; };
    auto e = [&](const Edges<Length>& x) { return f(x.top) || f(x.right) || f(x.bottom) || f(x.left); };
    return f(s.width) || f(s.height) || f(s.min_width) || f(s.min_height) || f(s.max_width) || f(s.max_height) ||
           e(s.padding) || e(s.margin) || e(s.border) || e(s.inset);
}

// A box clips its overflow on both axes as soon as it clips one (it is a scroll container).
bool clips(const Style& s) { return s.overflow_x != Overflow::Visible || s.overflow_y != Overflow::Visible; }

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

LayoutEngine::LayoutEngine(float rem_size) : rem_(rem_size) {}
LayoutEngine::~LayoutEngine() = default;

void LayoutEngine::compute(LayoutId root, Size available, bool fill_width) {
    for (std::size_t i = 0; i < count_; ++i) {
        nodes_[i].cache.clear();
        nodes_[i].intrinsic[0] = nodes_[i].intrinsic[1] = -1;
    }
    const Style& s = *nodes_[root].style;
    const std::optional<float> pw = available.width, ph = available.height;
    const Box b = box_of(root, pw);
    float w;
    if (auto sw = s.width.resolve(rem_, pw)) w = *sw;
    else if (fill_width) w = available.width - b.margin.left - b.margin.right;
    else w = fit_width(root, b, available.width);
    const float min_w = std::max(b.pb_w(), s.min_width.resolve(rem_, pw).value_or(0.f));
    w = clampf(w, min_w, std::max(min_w, s.max_width.resolve(rem_, pw).value_or(INF)));
    Query q;
    q.kw = w;
    q.pw = pw;
    q.ph = ph;
    q.perform = true;
    float h = compute_node(root, q);
    nodes_[root].layout = {{0, 0}, {w, h}};
}

float LayoutEngine::intrinsic_width(LayoutId id, bool max) {
    Node& n = nodes_[id];
    if (n.intrinsic[max] >= 0) return n.intrinsic[max];
    const Style& s = *n.style;
    float result = 0;
    if (s.display != Display::None) {
        // Fractions have nothing to resolve against while the parent sizes itself to its content.
        const Box b = box_of(id, std::nullopt);
        float content = 0;
        if (n.measure) {
            // A fixed height gives a picture its width.
            std::optional<float> kh;
            if (auto h = s.height.resolve(rem_, std::nullopt)) kh = std::max(0.f, *h - b.pb_h());
            content = n.measure(std::nullopt, kh, max ? AvailableSpace::max_content() : AvailableSpace::min_content(),
                                AvailableSpace::max_content())
                          .width;
        } else {
            const bool row = s.is_flex() && s.is_row();
            if (max && s.is_flex() && !row && s.wrap == FlexWrap::Wrap) {
                n.intrinsic[max] = column_wrap_width(id, std::nullopt);
                return n.intrinsic[max];
            }
            const bool sums = row && (max || s.wrap == FlexWrap::NoWrap);
            const float gap = row ? s.gap_x.resolve_or_zero(rem_, std::nullopt) : 0;
            // A box of a fixed height gives its wrapping columns' percentages a height, and a
            // single row stretches them to it, which decides how many columns they take.
            std::optional<float> inner_h;
            if (auto h = s.height.resolve(rem_, std::nullopt)) {
                const float min_h = std::max(b.pb_h(), s.min_height.resolve(rem_, std::nullopt).value_or(0.f));
                const float max_h = std::max(min_h, s.max_height.resolve(rem_, std::nullopt).value_or(INF));
                inner_h = std::max(0.f, clampf(*h, min_h, max_h) - b.pb_h());
            }
            std::size_t in_flow = 0;
            for (LayoutId c : n.children) {
                const Style& cs = *nodes_[c].style;
                if (cs.position == Position::Absolute || cs.display == Display::None) continue;
                const auto stretched =
                    row && s.wrap == FlexWrap::NoWrap ? stretched_height(c, s, inner_h) : std::nullopt;
                float w = row ? flex_contribution(c, max, sums, {stretched, inner_h})
                              : contribution(c, max, {std::nullopt, inner_h});
                content = sums ? content + w : std::max(content, w);
                ++in_flow;
            }
            if (sums && in_flow > 1) content += gap * float(in_flow - 1);
            // A wrapping row is never narrower at its max-content size than at its min-content
            // size, which counts each item's own width, not its flex base size (Chromium).
            if (max && row && s.wrap == FlexWrap::Wrap) content = std::max(content, intrinsic_width(id, false) - b.pb_w());
        }
        result = content + b.pb_w();
    }
    return n.intrinsic[max] = result;
}

std::optional<float> LayoutEngine::stretched_height(LayoutId id, const Style& parent, std::optional<float> inner_h) {
    const Style& s = *nodes_[id].style;
    if (!inner_h || !s.is_flex() || s.is_row() || s.wrap != FlexWrap::Wrap || !s.height.is_auto() ||
        s.margin.top.is_auto() || s.margin.bottom.is_auto() ||
        s.align_self.value_or(parent.align_items.value_or(Align::Stretch)) != Align::Stretch)
        return std::nullopt;
    const Box b = box_of(id, std::nullopt);
    const float min_h = std::max(b.pb_h(), s.min_height.resolve(rem_, std::nullopt).value_or(0.f));
    const float max_h = std::max(min_h, s.max_height.resolve(rem_, std::nullopt).value_or(INF));
    return clampf(*inner_h - b.margin.top - b.margin.bottom, min_h, max_h);
}

float LayoutEngine::contribution(LayoutId id, bool max, Heights heights) {
    const Style& s = *nodes_[id].style;
    const Box b = box_of(id, std::nullopt);
    const float min_w = std::max(b.pb_w(), s.min_width.resolve(rem_, std::nullopt).value_or(0.f));
    const float max_w = std::max(min_w, s.max_width.resolve(rem_, std::nullopt).value_or(INF));
    auto w = s.width.resolve(rem_, std::nullopt);
    const bool column_wrap = s.is_flex() && !s.is_row() && s.wrap == FlexWrap::Wrap;
    float size = w                                        ? *w
                 : max && column_wrap && heights.parent ? column_wrap_width(id, heights.stretched, heights.parent)
                                                          : intrinsic_width(id, max);
    return clampf(size, min_w, max_w) + b.margin.left + b.margin.right;
}

float LayoutEngine::column_wrap_width(LayoutId id, std::optional<float> height, std::optional<float> parent_h,
                                      bool definite) {
    // The columns side by side, where the height makes the items wrap.
    const Style& s = *nodes_[id].style;
    const Box b = box_of(id, std::nullopt);
    const auto max_h = s.max_height.resolve(rem_, parent_h);
    if (!height) height = s.height.resolve(rem_, parent_h);
    if (height && max_h) height = std::min(*height, *max_h);
    // The items' percentages resolve against a definite height only.
    const std::optional<float> ph =
        height && definite ? std::optional<float>(std::max(0.f, *height - b.pb_h())) : std::nullopt;
    auto limit = height ? height : max_h;
    const float inner_limit = limit ? std::max(0.f, *limit - b.pb_h()) : INF;
    const float gap_main = s.gap_y.resolve_or_zero(rem_, std::nullopt);
    const float gap_cross = s.gap_x.resolve_or_zero(rem_, std::nullopt);
    float total = 0, line_cross = 0, line_main = 0;
    bool first = true;
    for (LayoutId c : nodes_[id].children) {
        const Style& cs = *nodes_[c].style;
        if (cs.position == Position::Absolute || cs.display == Display::None) continue;
        const Box cb = box_of(c, std::nullopt);
        // A wrapping column inside takes its percentage height of this one's, where definite.
        const float cross = contribution(c, true, {std::nullopt, ph});
        auto main_size = cs.basis.resolve(rem_, ph);
        if (!main_size && cs.basis.is_auto()) main_size = cs.height.resolve(rem_, ph);
        auto content_height = [&] {
            Query cq;
            cq.kw = cross - cb.margin.left - cb.margin.right;
            cq.raw = true;
            return compute_node(c, cq);
        };
        const float main = main_size ? *main_size : content_height();
        float min_h = std::max(cb.pb_h(), cs.min_height.resolve(rem_, ph).value_or(0.f));
        const float max_h = std::max(min_h, cs.max_height.resolve(rem_, ph).value_or(INF));
        // An item does not shrink below its content unless it clips or sets a minimum.
        if (cs.min_height.is_auto() && !clips(cs)) {
            float content_min = main_size ? content_height() : main;
            if (auto sh = cs.height.resolve(rem_, ph)) content_min = std::min(content_min, *sh);
            min_h = std::max(min_h, std::min(content_min, max_h));
        }
        float outer = clampf(main, min_h, std::max(min_h, max_h));
        outer += cb.margin.top + cb.margin.bottom;
        if (!first && line_main + gap_main + outer > inner_limit + 0.001f) {
            total += line_cross + gap_cross;
            line_cross = line_main = 0;
            first = true;
        }
        line_main += (first ? 0 : gap_main) + outer;
        line_cross = std::max(line_cross, cross);
        first = false;
    }
    return total + line_cross + b.pb_w();
}

float LayoutEngine::flex_contribution(LayoutId id, bool max, bool by_factors, Heights heights) {
    // An item that cannot grow asks no more than its flex base size, one that cannot
    // shrink no less; then its own limits apply. A percentage basis counts as automatic
    // here (unlike in layout, where it means the content size). A base size that comes
    // from the content does not hold up the min-content size of a box that cannot shrink.
    const Style& s = *nodes_[id].style;
    const Box b = box_of(id, std::nullopt);
    const float margins = b.margin.left + b.margin.right;
    float c = contribution(id, max, heights) - margins;
    std::optional<float> base = s.basis.resolve(rem_, std::nullopt);
    if (!base) base = s.width.resolve(rem_, std::nullopt);
    if (by_factors && base) {
        if (s.grow == 0) c = std::min(c, *base);
        if (s.shrink == 0) c = std::max(c, *base);
    }
    float min_w = std::max(b.pb_w(), s.min_width.resolve(rem_, std::nullopt).value_or(0.f));
    const float max_w = std::max(min_w, s.max_width.resolve(rem_, std::nullopt).value_or(INF));
    if (s.min_width.is_auto() && !clips(s)) {
        float content_min = intrinsic_width(id, false);
        if (auto w = s.width.resolve(rem_, std::nullopt)) content_min = std::min(content_min, *w);
        min_w = std::max(min_w, std::min(content_min, max_w));
    }
    return clampf(c, min_w, max_w) + margins;
}

float LayoutEngine::fit_width(LayoutId id, const Box& b, float avail) {
    const float space = avail - b.margin.left - b.margin.right;
    return std::min(intrinsic_width(id, true), std::max(intrinsic_width(id, false), space));
}

float LayoutEngine::compute_node(LayoutId id, const Query& query) {
    Node& n = nodes_[id];
    // Drop what cannot change the answer, so that equal questions meet in the cache.
    Query q = query;
    if (!n.uses_parent_fraction) q.pw = q.ph = std::nullopt;
    if (!q.kh) q.h_definite = true;
    if (q.raw && n.style->height.is_auto() && n.style->min_height.is_auto() && n.style->max_height.is_auto())
        q.raw = false;
    if (!q.perform)
        for (const auto& c : n.cache)
            if (c.q == q) return c.height;
    float result;
    if (n.style->display == Display::None) {
        result = 0;
        if (q.perform)
            for (LayoutId c : n.children) nodes_[c].layout = {};
    } else if (n.measure) {
        result = compute_leaf(id, q);
    } else if (n.style->is_flex()) {
        result = compute_flex(id, q);
    } else {
        result = compute_block(id, q);
    }
    if (!q.perform && nodes_[id].cache.size() < 16) nodes_[id].cache.push_back({q, result});
    ++calls_;
    return result;
}

namespace {

// The node's own height where it does not come from its content, and whether it is
// definite, so that percentages inside can resolve against it.
struct OwnHeight {
    std::optional<float> h;
    bool definite = false;
    float min = 0, max = INF;
    float wrap_max = INF;
    float from_content(float content, bool raw) const { return raw ? content : clampf(content, min, max); }
};

OwnHeight own_height(const Style& s, float pb_h, float rem, std::optional<float> kh, bool kh_definite,
                     std::optional<float> ph, bool raw) {
    OwnHeight o;
    const float min = std::max(pb_h, s.min_height.resolve(rem, ph).value_or(0.f));
    const float max = std::max(min, s.max_height.resolve(rem, ph).value_or(INF));
    // Even the content's own height wraps a column at the maximum height, and at a fixed
    // height, which Chromium's content height of a wrapping column keeps (its longest
    // column); a percentage height does not count there.
    o.wrap_max = max;
    if (raw) {
        if (auto sh = s.height.resolve(rem, std::nullopt)) o.wrap_max = clampf(*sh, min, max);
        return o;
    }
    o.min = min;
    o.max = max;
    if (kh) {
        o.h = *kh;
        o.definite = kh_definite;
    } else if (auto sh = s.height.resolve(rem, ph)) {
        o.h = clampf(*sh, o.min, o.max);
        o.definite = true;
    }
    return o;
}

}  // namespace

float LayoutEngine::compute_leaf(LayoutId id, const Query& q) {
    Node& n = nodes_[id];
    const Style& s = *n.style;
    const Box b = box_of(id, q.pw);
    const OwnHeight own = own_height(s, b.pb_h(), rem_, q.kh, q.h_definite, q.ph, q.raw);
    float h;
    if (own.h) {
        h = *own.h;
    } else {
        const float cw = std::max(0.f, q.kw - b.pb_w());
        Size m = n.measure(cw, std::nullopt, AvailableSpace::definite(cw), AvailableSpace::max_content());
        h = own.from_content(m.height + b.pb_h(), q.raw);
    }
    n.extent = {q.kw, h};
    return h;
}

// Adjoining margins collapse into the largest positive one plus the most negative one.
struct LayoutEngine::Adjoin {
    float pos = 0, neg = 0;
    void add(float m) {
        if (m > 0) pos = std::max(pos, m);
        else neg = std::min(neg, m);
    }
    float value() const { return pos + neg; }
};

bool LayoutEngine::passes_margins(LayoutId id) const {
    // Only a plain block lets its children's margins meet its own; a flex container or a
    // box that clips keeps them inside.
    const Node& n = nodes_[id];
    return !n.measure && !n.style->is_flex() && !clips(*n.style);
}

float LayoutEngine::block_width(LayoutId id, const Box& b, float inner_w) const {
    const Style& s = *nodes_[id].style;
    float w = s.width.resolve(rem_, inner_w).value_or(inner_w - b.margin.left - b.margin.right);
    const float min_w = std::max(b.pb_w(), s.min_width.resolve(rem_, inner_w).value_or(0.f));
    return clampf(w, min_w, std::max(min_w, s.max_width.resolve(rem_, inner_w).value_or(INF)));
}

bool LayoutEngine::passes_bottom(LayoutId id, const Box& b) const {
    return passes_margins(id) && b.pad.bottom + b.border.bottom == 0 && nodes_[id].style->height.is_auto();
}

float LayoutEngine::compute_block(LayoutId id, const Query& q) {
    const Style& s = *nodes_[id].style;
    const Box b = box_of(id, q.pw);
    const OwnHeight own = own_height(s, b.pb_h(), rem_, q.kh, q.h_definite, q.ph, q.raw);
    const float inner_w = std::max(0.f, q.kw - b.pb_w());
    const std::optional<float> ph = own.h && own.definite ? std::optional<float>(std::max(0.f, *own.h - b.pb_h()))
                                                          : std::nullopt;
    const float top = b.pad.top + b.border.top, left = b.pad.left + b.border.left;
    // In a block's flow the first child's top margin and the last one's bottom margin pass
    // through to this block's own, where nothing separates them; a bottom margin that a
    // minimum height holds back counts nowhere.
    const bool through_top = q.flow && passes_margins(id) && top == 0;
    const bool through_bottom = q.flow && !q.kh && passes_bottom(id, b);
    float y = top;
    Adjoin pending;  // the bottom margins above, which meet the next top margin
    bool first = true;
    Size extent{0, 0};
    for (LayoutId c : nodes_[id].children) {
        const Style& cs = *nodes_[c].style;
        if (cs.position == Position::Absolute) {
            nodes_[c].static_y = y + pending.value();  // where it would be in the flow
            continue;
        }
        if (cs.display == Display::None) {
            if (q.perform) nodes_[c].layout = {};
            continue;
        }
        // A block fills the width it is given.
        const Box cb = box_of(c, inner_w);
        const float cw = block_width(c, cb, inner_w);
        Query cq;
        cq.kw = cw;
        cq.pw = inner_w;
        cq.ph = ph;
        cq.flow = true;
        cq.perform = q.perform;
        const float ch = compute_node(c, cq);
        Adjoin before = pending;
        margins_at(c, cb, cw, true, before, ch);
        const float offset = first && through_top ? 0 : before.value();
        first = false;
        if (q.perform) {
            // Automatic side margins share what the width leaves.
            float ml = cb.margin.left;
            const float spare = inner_w - cw - cb.margin.left - cb.margin.right;
            if (spare > 0 && cs.margin.left.is_auto()) ml += cs.margin.right.is_auto() ? spare / 2 : spare;
            Point loc{left + ml, y + offset};
            nodes_[c].layout = {loc, {cw, ch}};
            extent.width = std::max(extent.width, loc.x + cw + cb.margin.right + b.pad.right);
            extent.height = std::max(extent.height, loc.y + ch + cb.margin.bottom + b.pad.bottom);
        }
        y += offset + ch;
        pending = {};
        margins_at(c, cb, cw, false, pending, ch);
    }
    if (!through_bottom) y += pending.value();
    const float h = own.h ? *own.h : own.from_content(y - top + b.pb_h(), q.raw);
    if (q.perform) {
        nodes_[id].extent = extent;
        layout_absolute(id, b, {q.kw, h});
    }
    return h;
}

void LayoutEngine::margins_at(LayoutId id, const Box& b, float width, bool top, Adjoin& a,
                              std::optional<float> height) const {
    // The node's own margin on that side, and through it its first (last) child's.
    a.add(top ? b.margin.top : b.margin.bottom);
    const Node& n = nodes_[id];
    if (n.style->display == Display::None || !passes_margins(id)) return;
    if (top ? b.pad.top + b.border.top > 0 : !passes_bottom(id, b)) return;
    // A minimum height that sets the height holds the bottom margin back (at its own height,
    // which is known only for the node itself).
    const Length& mh = n.style->min_height;
    if (!top && !mh.is_auto() && mh.value != 0 &&
        (!height || *height <= mh.resolve(rem_, std::nullopt).value_or(INF) + 0.01f))
        return;
    const float inner_w = std::max(0.f, width - b.pb_w());
    const std::size_t count = n.children.size();
    for (std::size_t k = 0; k < count; ++k) {
        const LayoutId c = n.children[top ? k : count - 1 - k];
        const Style& cs = *nodes_[c].style;
        if (cs.position == Position::Absolute || cs.display == Display::None) continue;
        const Box cb = box_of(c, inner_w);
        margins_at(c, cb, block_width(c, cb, inner_w), top, a);
        return;
    }
}

struct LayoutEngine::Item {
    LayoutId id;
    const Style* st;
    Box box;
    std::optional<float> main_size, cross_size;  // definite style sizes (border box)
    float min_main = 0, max_main = INF, min_cross = 0, max_cross = INF;  // border box
    float pb_main = 0;
    float base = 0, hyp = 0, target = 0;  // inner main sizes
    float measured_cross = 0;             // a column item's width while its height was measured
    float fit_min = 0, fit_max = 0;       // a column item's min- and max-content widths (border box)
    float hyp_cross = 0, target_cross = 0;
    float margin_main = 0, margin_cross = 0;  // sums of both sides
    float margin_main_start = 0, margin_main_end = 0, margin_cross_start = 0;
    // Automatic margins take the free space of their side, before any alignment.
    bool auto_main_start = false, auto_main_end = false, auto_cross_start = false, auto_cross_end = false;
    bool frozen = false;
    bool stretched = false;
    bool definite_basis = false;  // the flex base size did not come from the content
    bool column_wrap = false;     // a wrapping column itself, whose width follows its height
    float violation = 0;
    Align align = Align::Stretch;
    float pos_main = 0, pos_cross = 0;
    float outer_target() const { return target + pb_main + margin_main; }
};

struct LayoutEngine::Line {
    std::size_t begin = 0, end = 0;
    float cross = 0;
    float cross_pos = 0;
};

// A flex container being computed: what its steps share.
struct LayoutEngine::Flex {
    const Query& q;
    const Style& s;
    bool row, reverse, wrap;
    Box b;
    OwnHeight own;
    float inner_w;
    std::optional<float> inner_h;
    // Percentages of the items' heights resolve only against a definite height.
    std::optional<float> ph;
    std::optional<float> inner_main;
    float gap_main, gap_cross;
    Align align_items;
    std::vector<Item>& items;
    std::vector<Line>& lines;

    Query item_query(float kw, std::optional<float> kh, bool definite, bool raw, bool perform) const {
        Query cq;
        cq.kw = kw;
        cq.kh = kh;
        cq.h_definite = definite;
        cq.pw = inner_w;
        cq.ph = ph;
        cq.raw = raw;
        cq.perform = perform;
        return cq;
    }
};

float LayoutEngine::compute_flex(LayoutId id, const Query& q) {
    const Style& s = *nodes_[id].style;
    const bool row = s.is_row();
    const Box b = box_of(id, q.pw);
    const OwnHeight own = own_height(s, b.pb_h(), rem_, q.kh, q.h_definite, q.ph, q.raw);
    const float inner_w = std::max(0.f, q.kw - b.pb_w());
    const std::optional<float> inner_h =
        own.h ? std::optional<float>(std::max(0.f, *own.h - b.pb_h())) : std::nullopt;
    const std::optional<float> ph = own.definite ? inner_h : std::nullopt;

    // This depth's scratch: deeper containers measured below use the next one.
    if (scratch_.size() <= depth_) scratch_.emplace_back();
    Scratch& scratch = scratch_[depth_];
    struct Depth {
        std::size_t& d;
        explicit Depth(std::size_t& x) : d(x) { ++d; }
        ~Depth() { --d; }
    } depth_guard(depth_);
    scratch.items.clear();

    Flex f{q,
           s,
           row,
           s.direction == FlexDirection::RowReverse || s.direction == FlexDirection::ColumnReverse,
           s.wrap == FlexWrap::Wrap,
           b,
           own,
           inner_w,
           inner_h,
           ph,
           row ? std::optional<float>(inner_w) : inner_h,
           (row ? s.gap_x : s.gap_y).resolve_or_zero(rem_, row ? std::optional<float>(inner_w) : ph),
           (row ? s.gap_y : s.gap_x).resolve_or_zero(rem_, row ? ph : std::optional<float>(inner_w)),
           s.align_items.value_or(Align::Stretch),
           scratch.items,
           scratch.lines};
    // 1. Items, their flex base sizes and hypothetical main sizes.
    flex_items(id, f);
    // 2. Lines: a row wraps at its width, a column only at a definite or maximum height.
    flex_lines(f);
    // 3. The container's inner main size: a column without a height takes its longest line.
    const float main_size = flex_main_size(f);
    // 4. Flexible lengths, line by line.
    flex_lengths(f, main_size);
    // 5. Cross sizes of the items and the lines.
    const float cross_size = flex_cross_sizes(f);

    const float height = row ? cross_size + b.pb_h() : main_size + b.pb_h();
    if (!q.perform) return height;

    // 6. Stretch, then place.
    nodes_[id].extent = flex_place(f, main_size);
    layout_absolute(id, b, {q.kw, height});
    return height;
}

void LayoutEngine::flex_items(LayoutId id, Flex& f) {
    const Query& q = f.q;
    const bool row = f.row, wrap = f.wrap;
    const float inner_w = f.inner_w;
    const std::optional<float> inner_h = f.inner_h, ph = f.ph;
    const Align align_items = f.align_items;
    std::vector<Item>& items = f.items;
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
        const Box& cb = it.box;
        const float min_w = std::max(cb.pb_w(), cs.min_width.resolve(rem_, inner_w).value_or(0.f));
        const float max_w = std::max(min_w, cs.max_width.resolve(rem_, inner_w).value_or(INF));
        const float min_h = std::max(cb.pb_h(), cs.min_height.resolve(rem_, ph).value_or(0.f));
        const float max_h = std::max(min_h, cs.max_height.resolve(rem_, ph).value_or(INF));
        auto sw = cs.width.resolve(rem_, inner_w), sh = cs.height.resolve(rem_, ph);
        const std::optional<float> specified_main = row ? sw : sh;  // the flex base size is not clamped
        if (sw) sw = clampf(*sw, min_w, max_w);
        if (sh) sh = clampf(*sh, min_h, max_h);
        it.main_size = row ? sw : sh;
        it.cross_size = row ? sh : sw;
        it.min_main = row ? min_w : min_h;
        it.max_main = row ? max_w : max_h;
        it.min_cross = row ? min_h : min_w;
        it.max_cross = row ? max_h : max_w;
        it.pb_main = row ? cb.pb_w() : cb.pb_h();
        const auto& m = cb.margin;
        it.margin_main = row ? m.left + m.right : m.top + m.bottom;
        it.margin_cross = row ? m.top + m.bottom : m.left + m.right;
        it.margin_main_start = row ? m.left : m.top;
        it.margin_main_end = row ? m.right : m.bottom;
        it.margin_cross_start = row ? m.top : m.left;
        it.align = cs.align_self.value_or(align_items);
        const auto& am = cs.margin;
        it.auto_main_start = (row ? am.left : am.top).is_auto();
        it.auto_main_end = (row ? am.right : am.bottom).is_auto();
        it.auto_cross_start = (row ? am.top : am.left).is_auto();
        it.auto_cross_end = (row ? am.bottom : am.right).is_auto();
        // An item is stretched only with an automatic cross size (a percentage that has
        // nothing to resolve against is not automatic) and no automatic cross margin.
        const bool cross_auto = (row ? cs.height : cs.width).is_auto();
        if ((it.auto_cross_start || it.auto_cross_end || !cross_auto) && it.align == Align::Stretch)
            it.align = Align::Start;

        // A wrapping column lays out its columns at the height it will have, where that is
        // known here already.
        const bool column_wrap = cs.is_flex() && !cs.is_row() && cs.wrap == FlexWrap::Wrap;
        it.column_wrap = column_wrap;
        auto max_content = [&](std::optional<float> height) {
            return column_wrap && (height || ph) ? column_wrap_width(c, height, ph) : intrinsic_width(c, true);
        };

        // A column item's height follows its width: the width it will have, where that is
        // known already, else the width it takes in the container's.
        if (!row) {
            if (sw) it.measured_cross = *sw;
            else if (!wrap && it.align == Align::Stretch) it.measured_cross = clampf(inner_w - it.margin_cross, min_w, max_w);
            else {
                auto height = cs.basis.resolve(rem_, ph);
                if (!height && cs.basis.is_auto()) height = sh;
                const float space = inner_w - cb.margin.left - cb.margin.right;
                it.fit_max = max_content(height);
                it.fit_min = intrinsic_width(c, false);
                it.measured_cross = clampf(std::min(it.fit_max, std::max(it.fit_min, space)), min_w, max_w);
            }
        }
        auto content_height = [&] {
            return compute_node(c, f.item_query(it.measured_cross, std::nullopt, true, true, false));
        };

        // A percentage basis without a definite size to take it of means the content size.
        float base;
        auto basis = cs.basis.resolve(rem_, row ? std::optional<float>(inner_w) : ph);
        if (!basis && cs.basis.is_auto()) basis = specified_main;
        const bool content_basis = !basis;
        if (basis) base = *basis;
        else if (!row) base = content_height();
        else if (sh) base = max_content(sh);
        else if (!wrap && it.align == Align::Stretch && inner_h)
            base = max_content(clampf(*inner_h - it.margin_cross, min_h, max_h));
        else base = max_content(std::nullopt);
        it.base = std::max(0.f, base - it.pb_main);
        it.definite_basis = !content_basis;

        // Automatic minimum size: a flex item does not shrink below its min-content size
        // unless it clips its overflow or sets a minimum itself.
        const bool min_auto = row ? cs.min_width.is_auto() : cs.min_height.is_auto();
        if (min_auto && !clips(cs)) {
            float content_min = row ? intrinsic_width(c, false) : content_height();
            if (it.main_size) content_min = std::min(content_min, *it.main_size);
            it.min_main = std::max(it.min_main, std::min(content_min, it.max_main));
        }
        it.hyp = clampf(it.base, it.min_main - it.pb_main, it.max_main - it.pb_main);
        items.push_back(it);
    }
}

void LayoutEngine::flex_lines(Flex& f) {
    const bool wrap = f.wrap;
    const std::optional<float> inner_main = f.inner_main;
    const OwnHeight& own = f.own;
    const Box& b = f.b;
    const float gap_main = f.gap_main;
    const std::vector<Item>& items = f.items;
    std::vector<Line>& lines = f.lines;
    lines.clear();
    {
        float limit = INF;
        if (wrap) {
            if (inner_main) limit = *inner_main;
            else if (own.wrap_max < INF) limit = own.wrap_max - b.pb_h();
        }
        Line cur;
        float len = 0;
        for (std::size_t i = 0; i < items.size(); ++i) {
            const float outer = items[i].hyp + items[i].pb_main + items[i].margin_main;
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
}

float LayoutEngine::flex_main_size(const Flex& f) const {
    const std::optional<float> inner_main = f.inner_main;
    const OwnHeight& own = f.own;
    const Box& b = f.b;
    const float gap_main = f.gap_main;
    const std::vector<Item>& items = f.items;
    const std::vector<Line>& lines = f.lines;
    const Query& q = f.q;
    float main_size;
    if (inner_main) {
        main_size = *inner_main;
    } else {
        float longest = 0;
        for (const Line& l : lines) {
            float sum = l.end > l.begin ? gap_main * float(l.end - l.begin - 1) : 0;
            for (std::size_t i = l.begin; i < l.end; ++i) sum += items[i].hyp + items[i].pb_main + items[i].margin_main;
            longest = std::max(longest, sum);
        }
        main_size = own.from_content(longest + b.pb_h(), q.raw) - b.pb_h();
    }
    return main_size;
}

void LayoutEngine::flex_lengths(Flex& f, float main_size) {
    const float gap_main = f.gap_main;
    std::vector<Item>& items = f.items;
    const std::vector<Line>& lines = f.lines;
    for (const Line& l : lines) {
        const float gaps = l.end > l.begin ? gap_main * float(l.end - l.begin - 1) : 0;
        float used = gaps;
        for (std::size_t i = l.begin; i < l.end; ++i) used += items[i].hyp + items[i].pb_main + items[i].margin_main;
        const bool growing = used < main_size;
        for (std::size_t i = l.begin; i < l.end; ++i) {
            Item& it = items[i];
            const float factor = growing ? it.st->grow : it.st->shrink;
            it.frozen = factor == 0 || (growing && it.base > it.hyp) || (!growing && it.base < it.hyp);
            it.target = it.hyp;
        }
        auto free_space = [&] {
            float sum = gaps;
            for (std::size_t i = l.begin; i < l.end; ++i)
                sum += (items[i].frozen ? items[i].target : items[i].base) + items[i].pb_main + items[i].margin_main;
            return main_size - sum;
        };
        const float initial_free = free_space();
        for (std::size_t round = 0; round <= l.end - l.begin; ++round) {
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
                const float cand = initial_free * sum_factors;
                if (std::fabs(cand) < std::fabs(free)) free = cand;
            }
            float total_violation = 0;
            for (std::size_t i = l.begin; i < l.end; ++i) {
                Item& it = items[i];
                if (it.frozen) continue;
                float t = it.base;
                if (growing && sum_factors > 0) t = it.base + free * (it.st->grow / sum_factors);
                else if (!growing && sum_scaled > 0) t = it.base + free * (it.st->shrink * it.base / sum_scaled);
                const float c = std::max(0.f, clampf(t, it.min_main - it.pb_main, it.max_main - it.pb_main));
                it.violation = c - t;
                total_violation += it.violation;
                it.target = c;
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
}

// Hypothetical cross sizes: a row item's height at its used width; a column item's
// width was fixed before its height was measured. Then the lines' cross sizes and the
// container's.
float LayoutEngine::flex_cross_sizes(Flex& f) {
    const Query& q = f.q;
    const Style& s = f.s;
    const bool row = f.row, wrap = f.wrap;
    const Box& b = f.b;
    const OwnHeight& own = f.own;
    const float inner_w = f.inner_w, gap_cross = f.gap_cross;
    const std::optional<float> inner_h = f.inner_h, ph = f.ph;
    std::vector<Item>& items = f.items;
    std::vector<Line>& lines = f.lines;
    const std::optional<float> inner_cross = row ? inner_h : std::optional<float>(inner_w);
    for (Item& it : items) {
        const float main_border = it.target + it.pb_main;
        if (it.cross_size) {
            it.hyp_cross = *it.cross_size;
        } else if (!row) {
            it.hyp_cross = it.measured_cross;
            // Chromium takes the columns of a wrapping column item at its flexed height (its
            // percentages resolve only where that is definite); a stretched item of a single
            // line has the container's width already.
            if (it.column_wrap && !it.cross_size && (wrap || it.align != Align::Stretch)) {
                it.fit_max = column_wrap_width(it.id, main_border, ph, ph || it.definite_basis);
                it.hyp_cross = clampf(std::min(it.fit_max, std::max(it.fit_min, inner_w - it.margin_cross)),
                                      it.min_cross, it.max_cross);
            }
        } else if (!wrap && it.align == Align::Stretch && inner_cross) {
            it.hyp_cross = clampf(*inner_cross - it.margin_cross, it.min_cross, it.max_cross);
        } else {
            it.hyp_cross = compute_node(it.id, f.item_query(main_border, std::nullopt, true, false, false));
        }
    }
    // Line cross sizes; a single line fills a definite cross size.
    const float min_cross_c = row ? own.min - b.pb_h() : 0;
    const float max_cross_c = row ? own.max - b.pb_h() : INF;
    for (Line& l : lines) {
        float m = 0;
        for (std::size_t i = l.begin; i < l.end; ++i) m = std::max(m, items[i].hyp_cross + items[i].margin_cross);
        l.cross = m;
    }
    if (!wrap) lines[0].cross = inner_cross ? *inner_cross : clampf(lines[0].cross, min_cross_c, max_cross_c);
    float cross_sum = gap_cross * float(lines.size() - 1);
    for (const Line& l : lines) cross_sum += l.cross;
    const float cross_size = inner_cross ? *inner_cross : own.from_content(cross_sum + b.pb_h(), q.raw) - b.pb_h();
    {
        // Lines share what is left of the cross size (align-content).
        const float extra = cross_size - cross_sum;
        float start = 0;
        if (wrap) {
            switch (s.align_content.value_or(Align::Stretch)) {
                case Align::Stretch:
                    if (extra > 0)
                        for (Line& l : lines) l.cross += extra / float(lines.size());
                    break;
                case Align::End: start = extra; break;
                case Align::Center: start = extra / 2; break;
                default: break;
            }
        }
        float pos = start;
        for (Line& l : lines) {
            l.cross_pos = pos;
            pos += l.cross + gap_cross;
        }
    }
    return cross_size;
}

// Stretches and places the items and lays each out at its place; the extent of what it placed.
Size LayoutEngine::flex_place(Flex& f, float main_size) {
    const Style& s = f.s;
    const bool row = f.row, reverse = f.reverse, wrap = f.wrap;
    const Box& b = f.b;
    const float gap_main = f.gap_main;
    const std::optional<float> ph = f.ph;
    std::vector<Item>& items = f.items;
    const std::vector<Line>& lines = f.lines;
    const float main_start = row ? b.pad.left + b.border.left : b.pad.top + b.border.top;
    const float cross_start = row ? b.pad.top + b.border.top : b.pad.left + b.border.left;
    const Justify justify = s.justify_content.value_or(Justify::Start);
    for (const Line& l : lines) {
        const std::size_t n = l.end - l.begin;
        if (n == 0) continue;  // a container without items: nothing to share space among
        float used = gap_main * float(n - 1);
        for (std::size_t i = l.begin; i < l.end; ++i) {
            Item& it = items[i];
            it.stretched = it.align == Align::Stretch && !it.cross_size;
            it.target_cross =
                it.stretched ? clampf(l.cross - it.margin_cross, it.min_cross, it.max_cross) : it.hyp_cross;
            // In a wrapping column an item of automatic width fits the width of its line, not
            // the container's (as Chromium does); its height stays the one measured before.
            if (!row && wrap && !it.stretched && !it.cross_size)
                it.target_cross = clampf(std::min(it.fit_max, std::max(it.fit_min, l.cross - it.margin_cross)),
                                         it.min_cross, it.max_cross);
            used += it.outer_target();
        }
        const float free = main_size - used;
        float offset = 0, between = gap_main;
        int auto_margins = 0;
        for (std::size_t i = l.begin; i < l.end; ++i) auto_margins += items[i].auto_main_start + items[i].auto_main_end;
        const float auto_share = free > 0 && auto_margins > 0 ? free / float(auto_margins) : 0;
        // Without free space automatic margins count as zero and the line is aligned as usual.
        switch (auto_share > 0 ? Justify::Start : justify) {
            case Justify::Start: break;
            case Justify::End: offset = free; break;
            case Justify::Center: offset = free / 2; break;
            case Justify::SpaceBetween:
                if (free > 0 && n > 1) between += free / float(n - 1);
                break;
            case Justify::SpaceAround:
                // Spaced alignment falls back to a safe centre: an overflowing line starts at
                // the box's own start, which a reversed direction puts at its end.
                if (free > 0) {
                    offset = free / float(n) / 2;
                    between += free / float(n);
                } else if (reverse) {
                    offset = free;
                }
                break;
            case Justify::SpaceEvenly:
                if (free > 0) {
                    offset = free / float(n + 1);
                    between += free / float(n + 1);
                } else if (reverse) {
                    offset = free;
                }
                break;
        }
        float pos = offset;
        for (std::size_t i = l.begin; i < l.end; ++i) {
            Item& it = items[i];
            const float size = it.target + it.pb_main;
            const bool auto_before = reverse ? it.auto_main_end : it.auto_main_start;
            const bool auto_after = reverse ? it.auto_main_start : it.auto_main_end;
            pos += auto_before ? auto_share : 0;
            const float start = pos + (reverse ? it.margin_main_end : it.margin_main_start);
            it.pos_main = reverse ? main_size - start - size : start;
            pos += it.outer_target() + between + (auto_after ? auto_share : 0);
            const float room = l.cross - it.target_cross - it.margin_cross;
            float c = 0;
            if (it.auto_cross_start || it.auto_cross_end) {
                if (room > 0) c = it.auto_cross_start && it.auto_cross_end ? room / 2 : it.auto_cross_start ? room : 0;
            } else if (it.align == Align::End) {
                c = room;
            } else if (it.align == Align::Center) {
                c = room / 2;
            }
            it.pos_cross = l.cross_pos + c + it.margin_cross_start;
        }
    }

    Size extent{0, 0};
    for (Item& it : items) {
        const float main_border = it.target + it.pb_main;
        const float kw = row ? main_border : it.target_cross;
        const float kh = row ? it.target_cross : main_border;
        // Sizes fixed by the container count as definite for percentages inside, except
        // a height that came from content: a column item's, unless the column's height or
        // the item's flex basis is definite.
        const bool definite = row ? (it.cross_size || it.stretched) : (ph || it.definite_basis);
        compute_node(it.id, f.item_query(kw, kh, definite, false, true));
        const Point loc = row ? Point{main_start + it.pos_main, cross_start + it.pos_cross}
                              : Point{cross_start + it.pos_cross, main_start + it.pos_main};
        nodes_[it.id].layout = {loc, {kw, kh}};
        extent.width = std::max(extent.width, loc.x + kw + it.box.margin.right + b.pad.right);
        extent.height = std::max(extent.height, loc.y + kh + it.box.margin.bottom + b.pad.bottom);
    }
    return extent;
}

void LayoutEngine::layout_absolute(LayoutId id, const Box& b, Size border_box) {
    const Style& s = *nodes_[id].style;
    // The containing block is the padding box.
    const float cb_w = border_box.width - b.border.left - b.border.right;
    const float cb_h = border_box.height - b.border.top - b.border.bottom;
    const bool flex = s.is_flex(), row = s.is_row();
    const bool reverse = s.direction == FlexDirection::RowReverse || s.direction == FlexDirection::ColumnReverse;
    for (LayoutId c : nodes_[id].children) {
        const Style& cs = *nodes_[c].style;
        if (cs.position != Position::Absolute) continue;
        if (cs.display == Display::None) {
            nodes_[c].layout = {};
            continue;
        }
        const Box cb = box_of(c, cb_w);
        const auto l = cs.inset.left.resolve(rem_, cb_w), r = cs.inset.right.resolve(rem_, cb_w);
        const auto t = cs.inset.top.resolve(rem_, cb_h), bt = cs.inset.bottom.resolve(rem_, cb_h);
        const float mw = cb.margin.left + cb.margin.right, mh = cb.margin.top + cb.margin.bottom;
        const float min_w = std::max(cb.pb_w(), cs.min_width.resolve(rem_, cb_w).value_or(0.f));
        const float max_w = std::max(min_w, cs.max_width.resolve(rem_, cb_w).value_or(INF));
        const float min_h = std::max(cb.pb_h(), cs.min_height.resolve(rem_, cb_h).value_or(0.f));
        const float max_h = std::max(min_h, cs.max_height.resolve(rem_, cb_h).value_or(INF));
        float w;
        if (auto sw = cs.width.resolve(rem_, cb_w)) w = *sw;
        else if (l && r) w = cb_w - *l - *r - mw;
        else w = fit_width(c, cb, cb_w - l.value_or(0) - r.value_or(0));
        w = clampf(w, min_w, max_w);
        std::optional<float> h = cs.height.resolve(rem_, cb_h);
        if (!h && t && bt) h = cb_h - *t - *bt - mh;
        if (h) h = clampf(*h, min_h, max_h);
        Query q;
        q.kw = w;
        q.kh = h;
        q.pw = cb_w;
        q.ph = cb_h;
        q.perform = true;
        const float height = compute_node(c, q);
        // Without insets on an axis the box stays where it would be as the only item.
        float sx = b.border.left + b.pad.left + cb.margin.left, sy = b.border.top + b.pad.top + cb.margin.top;
        if (!flex) sy = nodes_[c].static_y + cb.margin.top;
        if (flex) {
            const float free_main = row ? cb_w - b.pad.left - b.pad.right - w - mw : cb_h - b.pad.top - b.pad.bottom - height - mh;
            const float free_cross = row ? cb_h - b.pad.top - b.pad.bottom - height - mh : cb_w - b.pad.left - b.pad.right - w - mw;
            float main = 0;
            switch (s.justify_content.value_or(Justify::Start)) {
                case Justify::Start:
                case Justify::SpaceBetween: main = 0; break;
                case Justify::End: main = free_main; break;
                default: main = free_main / 2; break;
            }
            if (reverse) main = free_main - main;
            float cross = 0;
            switch (cs.align_self.value_or(s.align_items.value_or(Align::Stretch))) {
                case Align::End: cross = free_cross; break;
                case Align::Center: cross = free_cross / 2; break;
                default: break;
            }
            (row ? sx : sy) += main;
            (row ? sy : sx) += cross;
        }
        float x, y;
        if (l) x = b.border.left + *l + cb.margin.left;
        else if (r) x = b.border.left + cb_w - *r - cb.margin.right - w;
        else x = sx;
        if (t) y = b.border.top + *t + cb.margin.top;
        else if (bt) y = b.border.top + cb_h - *bt - cb.margin.bottom - height;
        else y = sy;
        nodes_[c].layout = {{x, y}, {w, height}};
    }
}

}  // namespace gui
