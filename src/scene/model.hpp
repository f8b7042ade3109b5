#pragma once
// The board document: its objects in paint order, the local undo and redo history, a
// change counter and the local reading state of PDF objects. Every change to a board
// goes through these operations; none reports an error.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "scene/geometry.hpp"
#include "scene/pdf_view.hpp"

namespace scene {

struct Attachment {
    Id parent;
    std::optional<std::uint64_t> page;  // a page of a PDF parent
    Vec2 base;                          // the target's size when attached
    bool operator==(const Attachment&) const = default;
};

struct Content {
    struct Pdf {
        PageSizes pages;
        Id document;
        std::uint64_t page = 0;
    };
    struct Image {
        Id image;
    };
    struct Ink {
        std::shared_ptr<const std::vector<Vec2>> points;  // relative to the rect's origin
        Vec2 size;
        std::uint32_t color = 0;
        float width = 0;
    };
    struct Video {
        Id video;
        double position = 0;  // resume position, seconds
    };
    struct Web {
        std::string url;
        Id link;
    };
    struct Live {
        std::string room;
        std::string user;
    };
    // The order is the kind number.
    std::variant<Pdf, Image, Ink, Video, Web, Live> value;

    template <class T>
    Content(T v) : value(std::move(v)) {}
    template <class T>
    T* as() { return std::get_if<T>(&value); }
    template <class T>
    const T* as() const { return std::get_if<T>(&value); }
    template <class T>
    bool is() const { return std::holds_alternative<T>(value); }
    std::size_t kind() const { return value.index(); }
};

struct BoardObject {
    Id id;
    std::string name;
    std::optional<Attachment> attachment;
    Content content;
    Rect rect;
};

struct BoardHistoryEntry {
    struct Added {
        BoardObject object;
    };
    struct Removed {
        std::vector<std::pair<std::size_t, BoardObject>> objects;  // ascending index
    };
    struct Moved {
        Id id;
        Rect before, after;
    };
    struct Reordered {
        std::vector<Id> before, after;
    };
    std::variant<Added, Removed, Moved, Reordered> value;
    // Whether the entry names the object (or the parent of an object it holds) in `ids`.
    bool names_any(const std::unordered_set<Id>& ids) const;
};

struct BoardDoc {
    std::vector<BoardObject> objects;
    std::vector<BoardHistoryEntry> undo, redo;
    std::uint64_t revision = 0;
    std::unordered_map<Id, pdf_view::PdfView> pdf_views;

    const BoardObject* get(const Id& id) const;
    BoardObject* get(const Id& id);
    Id add(BoardObject object);
    void remove(const Id& id);
    void bring_to_front(const Id& id);
    void set_page(const Id& id, std::uint64_t page);
    std::optional<Rect> parent_frame(const Id& parent, std::optional<std::uint64_t> page) const;
    std::optional<Rect> frame(const BoardObject& object) const;
    std::optional<Id> hit_test(Vec2 p, bool include_ink) const;
    // Undo (false) or redo (true) of the top entry; an empty stack changes nothing.
    void step_history(bool redo);
    // Ids of the resources of the objects and of every undo and redo entry.
    std::unordered_set<Id> referenced_resources() const;
    // Whether `id` is one of them, found without building the set.
    bool references(const Id& id) const;
};

// The (page, rectangle) pairs a PDF object shows: its reading view's visible pages, or
// its current page filling its rectangle; none for other kinds.
std::vector<std::pair<std::uint64_t, Rect>> page_rects(const BoardDoc& doc, const BoardObject& object);

}  // namespace scene
