/*
 * Edits pages of cards and ink strokes from pointer input and keeps an undo history for each page.
 * A press converts the pointer to page coordinates and starts a gesture according to the tool,
 * moves update it, and finish_gesture turns a drawn stroke or a moved card into one history entry.
 * Points of a stroke begun on a card are stored relative to that card, so the ink follows when it
 * moves. A new edit empties the redo list, and changes to a page's content raise its revision.
 */
#include "model/canvas.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/text.hpp"

namespace model {

namespace {

Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }

CanvasDoc demo_page() {
    CanvasDoc doc;
    doc.cards = {
        Card{{50, 38}, {465, 510}},
        Card{{560, 95}, {235, 170}},
        Card{{560, 315}, {235, 160}},
    };
    return doc;
}

// A NaN coordinate counts as a change, so compare with != rather than ==.
bool moved(Vec2 a, Vec2 b) { return a.x != b.x || a.y != b.y; }

}  // namespace

Card& CanvasDoc::card(std::size_t index) {
    if (index >= cards.size()) core::fatal("canvas invariant broken: card index");
    return cards[index];
}

const Card& CanvasDoc::card(std::size_t index) const {
    if (index >= cards.size()) core::fatal("canvas invariant broken: card index");
    return cards[index];
}

// A stroke that belongs to no card has offset zero, so adding the offset to its points gives page
// coordinates in both cases.
Vec2 CanvasDoc::offset_of(const Stroke& stroke) const {
    return stroke.card ? card(*stroke.card).position : Vec2{};
}

void CanvasDoc::push_stroke(Stroke stroke) {
    stroke.points.shrink_to_fit();
    // The page and the history each hold a copy of the stroke, so it is copied here and moved only
    // in the next step.
    strokes.push_back(stroke);
    undo.emplace_back(StrokeAdded{std::move(stroke)});
    redo.clear();
    ++revision;
}

void CanvasDoc::undo_step() {
    if (undo.empty()) return;
    CanvasHistoryEntry entry = std::move(undo.back());
    undo.pop_back();
    if (std::holds_alternative<StrokeAdded>(entry)) {
        // Entries are undone newest first, so the stroke this entry added is the last one again by
        // now.
        if (!strokes.empty()) strokes.pop_back();
    } else if (auto* m = std::get_if<CardMoved>(&entry)) {
        card(m->card).position = m->from;
    } else if (auto* c = std::get_if<StrokesCleared>(&entry)) {
        // Copied, not moved, because the entry goes on to the redo list and must still hold the
        // strokes for a later undo.
        strokes = c->strokes;
    }
    redo.push_back(std::move(entry));
    ++revision;
}

void CanvasDoc::redo_step() {
    if (redo.empty()) return;
    CanvasHistoryEntry entry = std::move(redo.back());
    redo.pop_back();
    if (auto* a = std::get_if<StrokeAdded>(&entry)) {
        strokes.push_back(a->stroke);
    } else if (auto* m = std::get_if<CardMoved>(&entry)) {
        card(m->card).position = m->to;
    } else {
        strokes.clear();
    }
    // Pushed directly rather than through push_stroke, which would empty the redo list and lose
    // the steps still to be redone.
    undo.push_back(std::move(entry));
    ++revision;
}

void CanvasDoc::clear_strokes() {
    // With nothing to clear, no entry is made and the redo list survives.
    if (strokes.empty()) return;
    undo.emplace_back(StrokesCleared{std::move(strokes)});
    strokes.clear();
    redo.clear();
    ++revision;
}

CanvasModel::CanvasModel() : pages(3, demo_page()) {}

CanvasModel CanvasModel::with_page_sizes(const std::vector<std::pair<float, float>>& sizes) {
    if (sizes.empty()) core::fatal("canvas invariant broken: a model needs at least one page");
    CanvasModel m;
    // The default constructor fills in three demo pages, which must go before the sized ones are
    // added.
    m.pages.clear();
    m.pages.reserve(sizes.size());
    for (auto [w, h] : sizes) {
        CanvasDoc doc;
        doc.cards.push_back(Card{{50, 38}, {w, h}});
        m.pages.push_back(std::move(doc));
    }
    return m;
}

CanvasDoc& CanvasModel::doc() {
    if (page >= pages.size()) core::fatal("canvas invariant broken: page index");
    return pages[page];
}

const CanvasDoc& CanvasModel::doc() const {
    if (page >= pages.size()) core::fatal("canvas invariant broken: page index");
    return pages[page];
}

Vec2 CanvasModel::to_page(float x, float y) const {
    // Inverse of page times zoom plus origin. With zoom 2 and origin (10, 20), the pointer at
    // (110, 60) lands on page point (50, 20).
    const float r = 1.0F / zoom;
    return {(x - view_origin.x) * r, (y - view_origin.y) * r};
}

std::optional<std::size_t> CanvasModel::hit(Vec2 p) const {
    const auto& cards = doc().cards;
    // Runs from the last card down, so where cards overlap the highest index wins. Testing before
    // the decrement keeps the unsigned index from wrapping and handles an empty list. Edges count
    // as inside.
    for (std::size_t i = cards.size(); i-- > 0;) {
        const Card& c = cards[i];
        if (c.position.x <= p.x && p.x <= c.position.x + c.size.x && c.position.y <= p.y &&
            p.y <= c.position.y + c.size.y)
            return i;
    }
    return std::nullopt;
}

void CanvasModel::pointer_down(float x, float y) {
    // A gesture still open from an earlier press is completed first; otherwise its stroke or its
    // history entry would be lost when gesture is overwritten.
    finish_gesture();
    const Vec2 p = to_page(x, y);
    switch (tool) {
        case CanvasTool::Pen: {
            auto card = hit(p);
            Stroke s;
            s.card = card;
            // For a card at (50, 38), a press at (60, 48) is stored as (10, 10).
            s.points.push_back(card ? p - doc().card(*card).position : p);
            s.color = color;
            s.width = width;
            gesture = gesture::Drawing{std::move(s)};
            break;
        }
        case CanvasTool::Select: {
            auto card = hit(p);
            selected = card;
            if (card) {
                const Vec2 at = doc().card(*card).position;
                // Keeps the start position for the history entry and the grab offset so that the
                // card does not jump to the pointer on the first move.
                gesture = gesture::MovingCard{*card, at, p - at};
            } else {
                gesture = gesture::Idle{};
            }
            break;
        }
        case CanvasTool::Pan:
            // Panning keeps raw pointer coordinates, since page coordinates shift as the origin
            // changes.
            gesture = gesture::Panning{view_origin, {x, y}};
            break;
    }
}

void CanvasModel::pointer_move(float x, float y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    const Vec2 p = to_page(x, y);
    if (auto* d = std::get_if<gesture::Drawing>(&gesture)) {
        const Vec2 q = p - doc().offset_of(d->stroke);
        const Vec2 last = d->stroke.points.back();
        // A repeated position adds no point. Reading the last point is valid because a drawing
        // starts with one.
        if (last.x == q.x && last.y == q.y) return;
        d->stroke.points.push_back(q);
    } else if (auto* m = std::get_if<gesture::MovingCard>(&gesture)) {
        auto& doc_ = doc();
        // The card moves at once, but history waits for finish_gesture, so a whole drag is one
        // undo step.
        doc_.card(m->card).position = p - m->grab;
        ++doc_.revision;
    } else if (auto* pan = std::get_if<gesture::Panning>(&gesture)) {
        // Computed from the values at the press rather than step by step, so rounding errors do
        // not add up.
        view_origin = pan->origin + (Vec2{x, y} - pan->pointer);
    }
}

void CanvasModel::finish_gesture() {
    // The gesture is reset as it is taken, so a second call finds it idle and does nothing.
    CanvasGesture g = std::exchange(gesture, gesture::Idle{});
    if (auto* d = std::get_if<gesture::Drawing>(&g)) {
        doc().push_stroke(std::move(d->stroke));
    } else if (auto* m = std::get_if<gesture::MovingCard>(&g)) {
        auto& doc_ = doc();
        const Vec2 now = doc_.card(m->card).position;
        // A card that ends where it started leaves no history entry and keeps the redo list.
        if (!moved(now, m->start)) return;
        doc_.undo.emplace_back(CardMoved{m->card, m->start, now});
        doc_.redo.clear();
        ++doc_.revision;
    }
}

void CanvasModel::add_stress_strokes() {
    finish_gesture();
    static constexpr std::uint32_t colors[3] = {0x648C77, 0x6D90B0, 0xC7A36C};
    for (int i = 0; i < 100; ++i) {
        Stroke s;
        // Attaches the strokes to the first card, so the current page needs at least one.
        s.card = 0;
        s.color = colors[i % 3];
        s.width = 1.3F;
        s.points.reserve(80);
        // Forty rows 9 apart, from 80 to 431; stroke 40 starts again at 80.
        const float y0 = 80.0F + 9.0F * static_cast<float>(i % 40);
        for (int j = 0; j < 80; ++j) {
            const float phase = static_cast<float>(j) * 0.18F + static_cast<float>(i) * 0.35F;
            s.points.push_back({24.0F + 5.0F * static_cast<float>(j), y0 + 8.0F * std::sin(phase)});
        }
        // Each stroke gets its own entry, so removing them all takes 100 undo steps.
        doc().push_stroke(std::move(s));
    }
}

}  // namespace model
