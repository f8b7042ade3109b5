#pragma once
// The studio's teaching canvas: pages of cards and ink, per-page history, the view,
// the pen and the pointer gesture in progress. Plain data, UI thread only; the
// drawing of paths and text lives with the studio board, which owns the model.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "model/board.hpp"

namespace model {

// Single-precision positions of the board records serve the canvas too.
using Vec2 = Point;

struct Card {
    Vec2 position;
    Vec2 size;
    bool operator==(const Card&) const = default;
};

struct Stroke {
    std::optional<std::size_t> card;  // attached card of the same page; points then in card space
    std::vector<Vec2> points;         // never empty
    std::uint32_t color = 0;          // 0xRRGGBB
    float width = 0;
    bool operator==(const Stroke&) const = default;
};

struct StrokeAdded {
    Stroke stroke;
    bool operator==(const StrokeAdded&) const = default;
};
struct CardMoved {
    std::size_t card = 0;
    Vec2 from;
    Vec2 to;
    bool operator==(const CardMoved&) const = default;
};
struct StrokesCleared {
    std::vector<Stroke> strokes;
    bool operator==(const StrokesCleared&) const = default;
};
using CanvasHistoryEntry = std::variant<StrokeAdded, CardMoved, StrokesCleared>;

struct CanvasDoc {
    std::vector<Card> cards;
    std::vector<Stroke> strokes;
    std::vector<CanvasHistoryEntry> undo;
    std::vector<CanvasHistoryEntry> redo;
    std::uint64_t revision = 0;

    void push_stroke(Stroke stroke);
    void undo_step();
    void redo_step();
    void clear_strokes();

    // Position of a stroke's card, or the origin for a free stroke.
    Vec2 offset_of(const Stroke& stroke) const;
    Card& card(std::size_t index);
    const Card& card(std::size_t index) const;
};

enum class CanvasTool : std::uint8_t { Pen = 0, Select = 1, Pan = 2 };

namespace gesture {
struct Idle {};
struct Drawing {
    Stroke stroke;
};
struct MovingCard {
    std::size_t card = 0;
    Vec2 start;
    Vec2 grab;
};
struct Panning {
    Vec2 origin;
    Vec2 pointer;
};
}  // namespace gesture
using CanvasGesture = std::variant<gesture::Idle, gesture::Drawing, gesture::MovingCard, gesture::Panning>;

struct CanvasModel {
    std::optional<std::size_t> selected;
    CanvasGesture gesture = gesture::Idle{};
    std::vector<CanvasDoc> pages;
    std::size_t page = 0;
    Vec2 view_origin;
    std::uint32_t color = 0xD36555;
    float width = 3.0F;
    float zoom = 1.0F;
    CanvasTool tool = CanvasTool::Pen;

    static constexpr float min_zoom = 0.35F;
    static constexpr float max_zoom = 2.5F;

    // The three demo pages: a reading page, a sticky note and a picture each.
    CanvasModel();
    // One page per size, each with one card at (50, 38); sizes must not be empty.
    static CanvasModel with_page_sizes(const std::vector<std::pair<float, float>>& sizes);

    CanvasDoc& doc();
    const CanvasDoc& doc() const;

    Vec2 to_page(float x, float y) const;
    // Index of the topmost card of the current page containing a page point.
    std::optional<std::size_t> hit(Vec2 p) const;

    void pointer_down(float x, float y);
    void pointer_move(float x, float y);
    void finish_gesture();

    // 100 strokes of 80 points on card 0 of the current page, to measure painting.
    void add_stress_strokes();
};

}  // namespace model
