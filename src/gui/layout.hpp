#pragma once
// Our flexbox: the subset of CSS flexbox (and block stacking) that the style builder
// offers, computed over a tree of nodes that the elements add each frame.
#include <cstdint>
#include <functional>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "gui/geometry.hpp"
#include "gui/style.hpp"

namespace gui {

using LayoutId = std::uint32_t;

struct AvailableSpace {
    enum class Kind : std::uint8_t { Definite, MinContent, MaxContent };
    Kind kind = Kind::MaxContent;
    float value = 0;
    static AvailableSpace definite(float v) { return {Kind::Definite, v}; }
    static AvailableSpace min_content() { return {Kind::MinContent, 0}; }
    static AvailableSpace max_content() { return {Kind::MaxContent, 0}; }
    bool is_definite() const { return kind == Kind::Definite; }
    bool operator==(const AvailableSpace&) const = default;
};

// Content size of a leaf (text, image, custom element), without padding and border.
// A known dimension is the content size the leaf must take on that axis.
using MeasureFn = std::function<Size(std::optional<float> known_width, std::optional<float> known_height,
                                     AvailableSpace width, AvailableSpace height)>;

class LayoutEngine {
public:
    explicit LayoutEngine(float rem_size = 16);
    ~LayoutEngine();
    LayoutEngine(const LayoutEngine&) = delete;
    LayoutEngine& operator=(const LayoutEngine&) = delete;

    // Forgets the nodes; their storage is kept for the next frame's tree.
    void clear() { count_ = 0; }
    void set_rem_size(float rem);
    float rem_size() const { return rem_; }

    // The style is read during compute(); it must outlive it.
    LayoutId add(const Style* style, std::span<const LayoutId> children);
    LayoutId add(const Style* style, const std::vector<LayoutId>& children) {
        return add(style, std::span<const LayoutId>(children));
    }
    LayoutId add_measured(const Style* style, MeasureFn measure);

    // Lays out the tree under `root` in a viewport of `available` size: an automatic
    // root width fills the viewport, an automatic height follows the content.
    void compute(LayoutId root, Size available, bool fill_width = true);

    // The node's border box relative to its parent's border box.
    Bounds bounds(LayoutId id) const { return nodes_[id].layout; }
    // How far the in-flow children reach, relative to the node's border box (scrolling).
    Size content_extent(LayoutId id) const { return nodes_[id].extent; }
    const std::vector<LayoutId>& children(LayoutId id) const { return nodes_[id].children; }
    std::size_t size() const { return count_; }

private:
    // A node is always laid out at a known border-box width (the parent decides widths
    // first, as CSS does); its height is given or follows from the content.
    struct Query {
        float kw = 0;                 // border-box width
        std::optional<float> kh;      // border-box height, when the parent fixed it
        bool h_definite = true;       // whether a given height counts for percentages inside
        std::optional<float> pw, ph;  // containing block size, for the node's own percentages
        bool raw = false;             // the content's height, whatever the node's own height and limits
        bool flow = false;            // a box in a block's flow, whose margins meet its children's
        bool perform = false;         // place the children too
        bool operator==(const Query&) const = default;
    };
    struct CacheEntry {
        Query q;
        float height;
    };
    // Padding, border and margin in pixels.
    struct Box {
        Edges<float> pad, border, margin;
        float pb_w() const { return pad.left + pad.right + border.left + border.right; }
        float pb_h() const { return pad.top + pad.bottom + border.top + border.bottom; }
    };
    static Box resolve_box(const Style& s, float rem, std::optional<float> pw);
    struct Node {
        const Style* style = nullptr;
        std::vector<LayoutId> children;
        MeasureFn measure;
        bool uses_parent_fraction = false;
        Box box;  // resolved once when it does not depend on the parent's size
        Bounds layout;
        Size extent;
        float intrinsic[2] = {-1, -1};  // min-content and max-content border-box width
        float static_y = 0;             // an absolute box's place in a block's flow
        std::vector<CacheEntry> cache;
    };
    struct Item;
    struct Line;
    // Items and lines of the containers being computed, one set per depth of the
    // recursion, kept across frames.
    struct Scratch {
        std::vector<Item> items;
        std::vector<Line> lines;
    };
    Node& next_node(const Style* style);
    Box box_of(LayoutId id, std::optional<float> pw) const {
        const Node& n = nodes_[id];
        return n.uses_parent_fraction ? resolve_box(*n.style, rem_, pw) : n.box;
    }
    // Min-content (max = false) or max-content width of the node's border box.
    float intrinsic_width(LayoutId id, bool max);
    // The outer width the node asks of a parent that sizes itself to its content.
    // What a wrapping column needs to know of its height, which sets its columns: the
    // height it is stretched to and the definite height of its parent, for percentages.
    struct Heights {
        std::optional<float> stretched, parent;
    };
    float contribution(LayoutId id, bool max, Heights heights = {});
    // The same for an item of a row flex container, as its flex factors allow where the
    // items share one line.
    float flex_contribution(LayoutId id, bool max, bool by_factors, Heights heights = {});
    // The height a wrapping column item is stretched to by a single row of inner height `inner_h`.
    std::optional<float> stretched_height(LayoutId id, const Style& parent, std::optional<float> inner_h);
    // The max-content width of a wrapping column, at `height` or its own.
    float column_wrap_width(LayoutId id, std::optional<float> height, std::optional<float> parent_h = std::nullopt,
                            bool definite = true);
    // The width of an automatic-width box that shrinks to fit `avail` (outer space, margins included).
    float fit_width(LayoutId id, const Box& b, float avail);
    float compute_node(LayoutId id, const Query& q);
    float compute_leaf(LayoutId id, const Query& q);
    float compute_block(LayoutId id, const Query& q);
    struct Adjoin;
    // Whether a block lets its children's margins meet its own (top), and also at the bottom
    // (where a minimum height may still hold them back).
    bool passes_margins(LayoutId id) const;
    bool passes_bottom(LayoutId id, const Box& b) const;
    // The margins that meet at the top (or bottom) of a block of `width` in a block's flow.
    // `height` is the node's border-box height, where known.
    void margins_at(LayoutId id, const Box& b, float width, bool top, Adjoin& a,
                    std::optional<float> height = std::nullopt) const;
    float block_width(LayoutId id, const Box& b, float inner_w) const;
    float compute_flex(LayoutId id, const Query& q);
    // The steps of a flex container's layout, in order.
    struct Flex;
    void flex_items(LayoutId id, Flex& f);
    void flex_lines(Flex& f);
    float flex_main_size(const Flex& f) const;
    void flex_lengths(Flex& f, float main_size);
    float flex_cross_sizes(Flex& f);
    Size flex_place(Flex& f, float main_size);
    void layout_absolute(LayoutId id, const Box& b, Size border_box);

    std::vector<Node> nodes_;  // the first count_ are this frame's
    std::size_t count_ = 0;
    std::deque<Scratch> scratch_;
    std::size_t depth_ = 0;
    std::size_t calls_ = 0;

public:
    std::size_t measure_calls() const { return calls_; }

private:
    float rem_;
};

}  // namespace gui
