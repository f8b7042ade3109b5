#pragma once
// One top-level window: its root view, the frame cycle, focus, input and test access.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "gui/element.hpp"
#include "gui/events.hpp"
#include "gui/image.hpp"
#include "gui/layout.hpp"

namespace gui {

class App;
class Window;

// How long a scrollbar shows after its container scrolled.
inline constexpr std::chrono::milliseconds SCROLLBAR_SHOWS{900};
// The thin scrollbars: their thickness, inset from the box's edge and shortest thumb.
inline constexpr float SCROLLBAR_THICK = 6, SCROLLBAR_INSET = 2, SCROLLBAR_MIN_THUMB = 24;
// Where the thumb starts along a scrollbar of a box of `view` with `content` scrolled
// by `offset`, and its length.
std::pair<float, float> scrollbar_thumb(float view, float content, float offset);

namespace detail {
class NativeWindow;
struct PainterImpl;
}

// Keyboard focus: one handle per focusable thing (a text field, the board). An element
// tracks a handle to say where that focus lives; the window's tab order is the order
// in which tracked handles were painted.
class FocusHandle {
public:
    static FocusHandle create();
    std::uint64_t id() const { return *id_; }
    bool is_focused(const Window& window) const;
    void focus(Window& window) const;
    bool operator==(const FocusHandle& o) const { return id() == o.id(); }
    const std::shared_ptr<const std::uint64_t>& shared() const { return id_; }

private:
    std::shared_ptr<const std::uint64_t> id_;
};

// UTF-16 range, as the platform input method counts.
struct Utf16Range {
    std::size_t start = 0, end = 0;
    bool operator==(const Utf16Range&) const = default;
};

// What a focused text element offers the platform input method.
class InputHandler {
public:
    virtual ~InputHandler() = default;
    struct Selection {
        Utf16Range range;
        bool reversed = false;
    };
    virtual std::optional<Selection> selected_text_range() = 0;
    virtual std::optional<Utf16Range> marked_text_range() = 0;
    virtual std::optional<std::string> text_for_range(Utf16Range range, Utf16Range& adjusted) = 0;
    virtual void replace_text_in_range(std::optional<Utf16Range> range, std::string_view text) = 0;
    virtual void replace_and_mark_text_in_range(std::optional<Utf16Range> range, std::string_view text,
                                                std::optional<Utf16Range> selected) = 0;
    virtual void unmark_text() = 0;
    virtual std::optional<Bounds> bounds_for_range(Utf16Range range) = 0;
    virtual std::optional<std::size_t> character_index_for_point(Point point) = 0;
    // A secret (a password): the input method is told not to learn, predict or show it.
    virtual bool hides_text() { return false; }
};

// An input handler that forwards to an entity T inside updates; T provides
//   selected_text_range(Window&, Context<T>&) ... with the element's bounds where asked:
//   bounds_for_range(Utf16Range, Bounds element_bounds, Window&, Context<T>&).
template <class T>
class ElementInputHandler : public InputHandler {
public:
    ElementInputHandler(Entity<T> entity, Bounds element_bounds, Window& window)
        : entity_(entity.downgrade()), bounds_(element_bounds), window_(window) {}
    std::optional<Selection> selected_text_range() override {
        return get<std::optional<Selection>>([&](T& t, Context<T>& cx) { return t.selected_text_range(window_, cx); });
    }
    std::optional<Utf16Range> marked_text_range() override {
        return get<std::optional<Utf16Range>>([&](T& t, Context<T>& cx) { return t.marked_text_range(window_, cx); });
    }
    std::optional<std::string> text_for_range(Utf16Range r, Utf16Range& adjusted) override {
        return get<std::optional<std::string>>(
            [&](T& t, Context<T>& cx) { return t.text_for_range(r, adjusted, window_, cx); });
    }
    void replace_text_in_range(std::optional<Utf16Range> r, std::string_view text) override {
        (void)entity_.update([&](T& t, Context<T>& cx) { t.replace_text_in_range(r, text, window_, cx); });
    }
    void replace_and_mark_text_in_range(std::optional<Utf16Range> r, std::string_view text,
                                        std::optional<Utf16Range> sel) override {
        (void)entity_.update([&](T& t, Context<T>& cx) { t.replace_and_mark_text_in_range(r, text, sel, window_, cx); });
    }
    void unmark_text() override {
        (void)entity_.update([&](T& t, Context<T>& cx) { t.unmark_text(window_, cx); });
    }
    std::optional<Bounds> bounds_for_range(Utf16Range r) override {
        return get<std::optional<Bounds>>([&](T& t, Context<T>& cx) { return t.bounds_for_range(r, bounds_, window_, cx); });
    }
    std::optional<std::size_t> character_index_for_point(Point p) override {
        return get<std::optional<std::size_t>>(
            [&](T& t, Context<T>& cx) { return t.character_index_for_point(p, window_, cx); });
    }

private:
    template <class R, class F>
    R get(F&& f) {
        auto r = entity_.update(std::forward<F>(f));
        if (!r) return R{};
        return std::move(*r);
    }
    WeakEntity<T> entity_;
    Bounds bounds_;
    Window& window_;
};

struct WindowOptions {
    std::optional<Bounds> bounds;  // centred on the primary display when absent
    std::optional<Size> min_size;
    std::string title;
    bool focus = true;
    bool show = true;
    // Once the window manager has framed the window, the frame is moved and shrunk into
    // the display's available area if it does not fit.
    bool keep_frame_on_screen = false;
};

// A handle to a window that may be gone; updates through it fail once it has closed.
class WindowHandle {
public:
    WindowHandle() = default;
    explicit WindowHandle(std::weak_ptr<Window> w) : w_(std::move(w)) {}
    // f(Window&, App&)
    template <class F>
    auto update(F&& f) const -> core::Result<std::invoke_result_t<F, Window&, App&>>;
    bool is_closed() const { return w_.expired(); }
    Window* get() const { return w_.lock().get(); }

private:
    std::weak_ptr<Window> w_;
};

class Window : public std::enable_shared_from_this<Window> {
public:
    Window(App& app, const WindowOptions& options);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    App& app() const { return app_; }
    WindowHandle handle() { return WindowHandle(weak_from_this()); }
    void set_root(AnyView root);
    const AnyView& root() const { return root_; }

    Size viewport_size() const;
    void resize(Size size);
    Bounds bounds() const;
    float rem_size() const { return 16; }
    void set_title(std::string_view title);
    std::string title() const;
    // The native window handle for the native layer. Native views made with it as their
    // parent (the web view) become child windows of this one: placed in its coordinates
    // and clipped by it.
    std::uintptr_t native_handle() const;
    void close();
    bool is_closed() const { return closed_; }
    void activate();

    // Frames: a notify of any entity, or refresh(), schedules one.
    void refresh();
    // An entity changed: a full frame, or only its layer's when it is shown as one.
    void entity_notified(std::uint64_t entity_id);
    // Frames that painted only layers (see Layer), of frame_count().
    std::uint64_t layer_frame_count() const { return layer_frames_; }
    // Renders, lays out and paints now (a task that must see the result at once): the
    // pending partial frame when only layers changed, else a full frame.
    void draw_now();
    void on_next_frame(std::function<void(Window&, App&)> callback);
    std::uint64_t frame_count() const { return frames_; }
    // A frame is asked for and not drawn yet.
    bool frame_pending() const { return frame_scheduled_; }
    // The last frame painted again into an image.
    Image render_to_image();
    // What the window shows, as the frames left it (partial frames included).
    Image shown_image();

    // Focus.
    void focus(const FocusHandle& handle);
    void blur();
    std::optional<std::uint64_t> focused_id() const { return focused_; }
    bool is_focused(const FocusHandle& handle) const { return focused_ == handle.id(); }
    // Something shown in the last frame holds the keyboard focus (not nothing, nor an
    // element that has gone since).
    bool focus_is_shown() const { return focused_ && focus_nodes_.contains(*focused_); }
    void focus_next();
    void focus_prev();
    // The platform input method reaches this handler while `handle` has the focus;
    // text elements register it in their paint phase.
    void handle_input(const FocusHandle& handle, std::unique_ptr<InputHandler> handler);
    void show_character_palette();
    bool character_palette_requested() const { return palette_requests_ > 0; }

    // Element phases.
    const TextStyle& text_style() const { return text_styles_.back(); }
    float line_height() const { return text_style().line_height; }
    void push_text_style(const TextStyleRefinement& r);
    void pop_text_style();
    LayoutId request_layout(const Style* style, std::vector<LayoutId> children);
    LayoutId request_measured_layout(const Style* style, MeasureFn measure);
    Bounds layout_bounds(LayoutId id) const { return layout_.bounds(id); }
    Size layout_extent(LayoutId id) const { return layout_.content_extent(id); }
    Point mouse_position() const { return mouse_; }
    // The pointer's shape over the window, from the element under it.
    Cursor cursor() const { return cursor_; }
    std::optional<Image> svg_image(const std::string& name, int width, int height, Hsla tint);
    void drop_image(const Image& image);

    // Scrolling containers, found by their own element id in the last frame. An offset
    // is clamped to the content when the next frame lays it out.
    std::optional<Point> scroll_offset(std::string_view id) const;
    bool set_scroll_offset(std::string_view id, Point offset);
    // The largest offset of that container in the last frame (its content less its box).
    std::optional<Point> scroll_limit(std::string_view id) const;
    // Scrolls the containers around the element just enough that it shows (its top-left
    // part first when it is larger than a container). False when no such element.
    bool scroll_into_view(std::string_view id);

    // Test access. Ids are matched against the element's own id.
    std::optional<Bounds> element_bounds(std::string_view id) const;
    std::vector<std::string> element_ids() const;
    // The id of the element that tracks the focused handle; none without one.
    std::optional<std::string> focused_element_id() const;
    // Shown elements with an id that take a click but no keyboard focus: Tab never
    // reaches them.
    std::vector<std::string> clickable_ids_without_focus() const;
    // The ids of the elements that Tab visits, in order ("" for one without an id).
    std::vector<std::string> tab_order_ids() const;
    void simulate_mouse_down(Point p, MouseButton b = MouseButton::Left, Modifiers m = {});
    void simulate_mouse_up(Point p, MouseButton b = MouseButton::Left, Modifiers m = {});
    void simulate_mouse_move(Point p, std::optional<MouseButton> held = std::nullopt, Modifiers m = {});
    void simulate_click(Point p, Modifiers m = {});
    void simulate_double_click(Point p, Modifiers m = {});
    // The pointer leaves the window.
    void simulate_pointer_leave();
    bool simulate_click(std::string_view id);
    void simulate_scroll(Point p, ScrollDelta delta, Modifiers m = {});
    // Space-separated keystrokes in keystroke notation, e.g. "ctrl-a shift-left".
    void simulate_keystrokes(std::string_view keys);
    // The input method: composing text (cursor in UTF-16 units within it, optionally a
    // selected segment of it), committing text.
    void simulate_ime_preedit(std::string_view text, int cursor, std::optional<Utf16Range> segment = std::nullopt);
    void simulate_ime_commit(std::string_view text);
    // What the platform input method would read (cursor rectangle, surrounding text).
    std::optional<Bounds> ime_cursor_rectangle();
    // Whether the focused input holds a secret that the input method must not keep.
    bool ime_hides_text();

    // Dispatch, called from the platform window.
    void dispatch_mouse_down(const MouseDownEvent& e);
    void dispatch_mouse_up(const MouseUpEvent& e);
    void dispatch_mouse_move(const MouseMoveEvent& e);
    void dispatch_scroll(const ScrollWheelEvent& e);
    bool dispatch_key_down(const KeyDownEvent& e);
    void dispatch_key_up(const KeyUpEvent& e);
    // A listener stops an event from reaching further listeners.
    void stop_propagation() { propagate_ = false; }
    // An action listener lets the action go on to the next listener (by default it stops there).
    void propagate_action() { action_propagate_ = true; }
    InputHandler* input_handler();
    void paint_frame(detail::PainterImpl& impl);
    void native_closed();
    void pointer_left();

private:
    struct HitNode {
        Div* div = nullptr;
        int parent = -1;
        Bounds bounds;
        Bounds clip;
    };
    friend class Div;
    friend class List;
    friend class Layer;
    friend class detail::NativeWindow;
    AnyElement layout_overlay(const AnyView& view, Point at, bool below_pointer);
    AnyElement tooltip_element_, drag_element_;
    void draw();
    void draw_layers();
    void schedule_frame();
    void layout_frame();
    void paint_region(detail::PainterImpl& impl, Bounds region);
    std::vector<int> hit_path(Point p) const;
    std::vector<int> focus_path() const;
    void update_hover(bool refresh_on_change);
    void set_focus(std::optional<std::uint64_t> id);
    void update_input_method();
    void track_tooltip(const std::vector<int>& path);
    void dismiss_tooltip();
    void end_drag(DragEnd how);
    void dispatch_action(const AnyAction& action, const std::vector<int>& path);
    std::string current_global_id(const std::optional<ElementId>& id, int child_index);

    App& app_;
    std::unique_ptr<detail::NativeWindow> native_;
    AnyView root_;
    AnyElement tree_;
    LayoutEngine layout_;
    std::vector<TextStyle> text_styles_;
    std::vector<const std::string*> id_stack_;  // global ids of the divs being laid out
    std::vector<int> child_counter_;
    std::vector<LayoutId> layout_children_;     // children's layout ids, a stack shared by the divs
    std::vector<int> hit_parent_stack_;
    std::vector<Bounds> clip_stack_;
    std::vector<HitNode> nodes_;
    std::vector<std::uint64_t> tab_order_;
    std::map<std::uint64_t, int> focus_nodes_;
    std::set<std::string> hovered_;
    std::set<std::string> pressed_;
    std::map<std::string, Point> scroll_offsets_;
    // When each container last scrolled: its scrollbar shows for a while after.
    std::map<std::string, std::chrono::steady_clock::time_point> scrolled_at_;
    void note_scrolled(const std::string& global_id);
    std::optional<std::uint64_t> focused_;
    std::unique_ptr<InputHandler> input_handler_;
    std::uint64_t input_handler_focus_ = 0;
    // What the input method was last told: whose handler, and where the caret was.
    bool ime_changed_ = false;
    std::uint64_t ime_owner_ = 0;
    std::optional<Bounds> ime_rect_;
    std::vector<std::function<void(Window&, App&)>> next_frame_;
    std::map<std::string, Image> svg_cache_;
    Point mouse_{-1e9f, -1e9f};  // no pointer over the window yet
    Cursor cursor_ = Cursor::Default;
    std::optional<MouseButton> held_button_;
    std::optional<MouseDownEvent> down_event_;
    std::vector<std::string> down_path_ids_;
    bool dirty_ = true;
    bool frame_scheduled_ = false;
    bool drawing_ = false;
    bool closed_ = false;
    bool propagate_ = true;
    bool action_propagate_ = false;
    bool register_hits_ = true;
    int palette_requests_ = 0;
    std::uint64_t frames_ = 0;
    std::uint64_t layer_frames_ = 0;
    int layer_frames_in_a_row_ = 0;
    std::map<std::uint64_t, Layer*> layers_;  // by the entity they show, in the last full frame
    std::set<std::uint64_t> layer_damage_;
    // tooltip and drag state
    std::string tooltip_owner_;
    AnyView tooltip_view_;
    Point tooltip_at_;
    std::uint64_t tooltip_timer_ = 0;
    struct ActiveDrag {
        Div::DragSource source;
        AnyView preview;
        bool started = false;
        Point start;
    };
    std::optional<ActiveDrag> drag_;
    bool drag_cancelled_ = false;
    // A press on a scrollbar: it scrolls that container and reaches nothing under it.
    struct BarDrag {
        std::string container;  // global id
        bool horizontal = false;
        float start_pointer = 0, start_offset = 0, per_pixel = 0, limit = 0;
    };
    std::optional<BarDrag> bar_drag_;
    bool grab_scrollbar(const std::vector<int>& path, Point at);
    void drag_scrollbar(Point at);
};

template <class F>
auto WindowHandle::update(F&& f) const -> core::Result<std::invoke_result_t<F, Window&, App&>> {
    if (!detail::current_app()) return core::fail("app was released");
    auto w = w_.lock();
    if (!w || w->is_closed()) return core::fail("window not found");
    detail::begin_update();
    struct Guard {
        ~Guard() { detail::end_update(); }
    } guard;
    if constexpr (std::is_void_v<std::invoke_result_t<F, Window&, App&>>) {
        f(*w, w->app());
        return {};
    } else {
        return f(*w, w->app());
    }
}

}  // namespace gui
