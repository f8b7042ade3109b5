#pragma once
// Elements: the tree a view renders each frame. `div()` is the box with the style
// builder and the listeners; `text`, `img`, `svg` and `canvas` are leaves; a custom
// element derives from Element and takes part in the three phases itself.
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "gui/entity.hpp"
#include "gui/events.hpp"
#include "gui/image.hpp"
#include "gui/layout.hpp"
#include "gui/painter.hpp"
#include "gui/style.hpp"
#include "gui/text.hpp"

namespace gui {

class App;
class Window;
class FocusHandle;

namespace detail {
struct CachedText;
}

// Phases of a frame: request_layout (add layout nodes), prepaint (bounds are known:
// register hit areas, compute what to paint), paint.
class Element {
public:
    virtual ~Element() = default;
    virtual LayoutId request_layout(Window& window) = 0;
    virtual void prepaint(Bounds bounds, Window& window) { (void)bounds, (void)window; }
    virtual void paint(Bounds bounds, Window& window, Painter& painter) = 0;

    // Set by the framework between the phases.
    LayoutId layout_id = 0;
    Bounds bounds;
};

using AnyElement = std::unique_ptr<Element>;

template <class E>
concept ElementType = std::derived_from<std::remove_cvref_t<E>, Element>;

// An element id: a static or owned text, or a (name, index) pair for list items.
class ElementId {
public:
    ElementId(const char* name) : key_(name) {}
    ElementId(std::string name) : key_(std::move(name)) {}
    ElementId(std::string_view name) : key_(name) {}
    ElementId(std::string_view name, std::size_t index) : key_(std::string(name) + "#" + std::to_string(index)) {}
    const std::string& key() const { return key_; }
    bool operator==(const ElementId&) const = default;

private:
    std::string key_;
};

// A type-erased view: an entity whose type has `AnyElement render(Window&, Context<T>&)`.
class AnyView {
public:
    AnyView() = default;
    template <class T>
    AnyView(const Entity<T>& entity)
        : id_(entity.entity_id()), keep_(entity.cell()), render_([entity](Window& w) {
              return entity.update([&](T& t, Context<T>& cx) -> AnyElement { return to_any(t.render(w, cx)); });
          }) {}
    AnyElement render(Window& window) const { return render_(window); }
    std::uint64_t entity_id() const { return id_; }
    explicit operator bool() const { return static_cast<bool>(render_); }

    template <class E>
    static AnyElement to_any(E&& e) {
        if constexpr (std::is_same_v<std::remove_cvref_t<E>, AnyElement>) return std::move(e);
        else return std::make_unique<std::remove_cvref_t<E>>(std::move(e));
    }

private:
    std::uint64_t id_ = 0;
    std::shared_ptr<void> keep_;
    std::function<AnyElement(Window&)> render_;
};

template <class E>
using Listener = std::function<void(const E&, Window&, App&)>;

// Painted when the pointer rests on the element; built anew each time it shows.
using TooltipBuilder = std::function<AnyView(Window&, App&)>;

// Builders mutate in place and return themselves, so `el.child(x);` works as a statement
// in a loop, and `el = std::move(el).child(x);` is a safe self-assignment.
#define GUI_SELF_ASSIGNABLE(T)                    \
    T() = default;                                \
    T(T&&) noexcept = default;                    \
    T& operator=(T&& o) noexcept {                \
        if (this != &o) {                         \
            this->~T();                           \
            new (this) T(std::move(o));           \
        }                                         \
        return *this;                             \
    }

class Div final : public Element, public Styled<Div> {
public:
    GUI_SELF_ASSIGNABLE(Div)
    template <class F>
    void apply_style(F&& f) { f(style_); }

    Div&& id(ElementId id);

    // children
    Div&& child(AnyElement element);
    template <ElementType E>
    Div&& child(E&& element) { return child(AnyElement(std::make_unique<std::remove_cvref_t<E>>(std::move(element)))); }
    Div&& child(std::string text);
    Div&& child(const char* text) { return child(std::string(text)); }
    Div&& child(std::string_view text) { return child(std::string(text)); }
    Div&& child(AnyView view);
    template <class T>
    Div&& child(const Entity<T>& view) { return child(AnyView(view)); }
    Div&& children(std::vector<AnyElement> elements);
    // Applies f(Div&&) -> Div&& when `condition` holds.
    template <class F>
    Div&& when(bool condition, F f) {
        if (condition) return f(std::move(*this));
        return std::move(*this);
    }

    // looks in states
    Div&& hover(StyleRefinement r);
    Div&& pressed(StyleRefinement r);
    Div&& focused(StyleRefinement r);
    template <class T>
    Div&& drag_over(StyleRefinement r) {
        drag_over_.emplace_back(std::type_index(typeid(T)), std::move(r));
        return std::move(*this);
    }

    // keyboard
    Div&& key_context(std::string context);
    Div&& track_focus(const FocusHandle& handle);
    Div&& tab_stop(bool stop);

    // The pointer passes through the element and its children to what lies under them
    // (a hint painted over a surface that takes the pen).
    Div&& ignore_pointer();

    // pointer listeners (bubble phase, pointer over the element, unless named otherwise)
    Div&& on_mouse_down(MouseButton button, Listener<MouseDownEvent> f);
    Div&& capture_mouse_down(Listener<MouseDownEvent> f);  // capture phase, any button
    Div&& on_mouse_up(MouseButton button, Listener<MouseUpEvent> f);
    // capture phase, when the button is released while the pointer is not over the element
    Div&& on_mouse_up_out(MouseButton button, Listener<MouseUpEvent> f);
    Div&& on_mouse_move(Listener<MouseMoveEvent> f);
    Div&& on_click(Listener<ClickEvent> f);
    Div&& on_scroll_wheel(Listener<ScrollWheelEvent> f);

    // key listeners, on the focus path
    Div&& on_key_down(Listener<KeyDownEvent> f);
    Div&& capture_key_down(Listener<KeyDownEvent> f);
    Div&& on_key_up(Listener<KeyUpEvent> f);

    // actions, on the focus path: f(const A&, Window&, App&)
    template <class A>
    Div&& on_action(Listener<A> f) {
        actions_.push_back({std::type_index(typeid(A)), DispatchPhase::Bubble,
                            [f = std::move(f)](const AnyAction& a, Window& w, App& app) { f(a.get<A>(), w, app); }});
        return std::move(*this);
    }
    template <class A>
    Div&& capture_action(Listener<A> f) {
        actions_.push_back({std::type_index(typeid(A)), DispatchPhase::Capture,
                            [f = std::move(f)](const AnyAction& a, Window& w, App& app) { f(a.get<A>(), w, app); }});
        return std::move(*this);
    }

    // The pointer came over the element (true) or left it (false), the window included.
    Div&& on_hover(std::function<void(bool hovered, Window&, App&)> f);
    // The focus handle this element tracks gained or lost the keyboard focus.
    Div&& on_focus_in(std::function<void(Window&, App&)> f);
    Div&& on_focus_out(std::function<void(Window&, App&)> f);

    Div&& tooltip(TooltipBuilder builder);

    // drag and drop: a drag starts when the pointer moves 3px with the left button held
    template <class T>
    Div&& on_drag(T value, std::function<AnyView(const T&, Window&, App&)> preview) {
        auto v = std::make_shared<T>(std::move(value));
        auto end = drag_ ? std::move(drag_->end) : std::move(drag_end_);
        drag_ = DragSource{std::type_index(typeid(T)), v, [v, preview](Window& w, App& a) { return preview(*v, w, a); },
                           std::move(end)};
        return std::move(*this);
    }
    // The drag started here ended: dropped on a target that took it, or not (Escape,
    // released over nothing that takes it).
    Div&& on_drag_end(std::function<void(DragEnd, Window&, App&)> f);
    template <class T>
    Div&& on_drop(std::function<void(const T&, Window&, App&)> f) {
        drops_.push_back({std::type_index(typeid(T)),
                          [f](const void* v, Window& w, App& a) { f(*static_cast<const T*>(v), w, a); }});
        return std::move(*this);
    }

    const Style& style() const { return style_; }
    // The style while the element holds the keyboard focus (its refinement applied).
    Style focused_style() const {
        Style s = style_;
        if (focused_) focused_->apply_to(s);
        return s;
    }
    const std::optional<ElementId>& element_id() const { return id_; }

    LayoutId request_layout(Window& window) override;
    void prepaint(Bounds bounds, Window& window) override;
    void paint(Bounds bounds, Window& window, Painter& painter) override;

    // for the window's dispatch
    struct ActionListener {
        std::type_index type;
        DispatchPhase phase;
        std::function<void(const AnyAction&, Window&, App&)> call;
    };
    struct DragSource {
        std::type_index type;
        std::shared_ptr<void> value;
        std::function<AnyView(Window&, App&)> preview;
        std::function<void(DragEnd, Window&, App&)> end;
    };
    struct DropTarget {
        std::type_index type;
        std::function<void(const void*, Window&, App&)> call;
    };

private:
    friend class Window;
    friend class List;
    friend class Layer;
    void paint_scrollbars(Bounds b, Window& window, Painter& painter);
    Style style_;
    Style effective_;
    std::optional<ElementId> id_;
    std::string global_id_;
    std::vector<AnyElement> children_;
    std::optional<StyleRefinement> hover_, pressed_, focused_;
    std::vector<std::pair<std::type_index, StyleRefinement>> drag_over_;
    std::string key_context_;
    std::shared_ptr<const std::uint64_t> focus_;
    bool tab_stop_ = true;
    bool ignores_pointer_ = false;
    std::vector<std::pair<MouseButton, Listener<MouseDownEvent>>> mouse_down_;
    std::vector<Listener<MouseDownEvent>> capture_mouse_down_;
    std::vector<std::pair<MouseButton, Listener<MouseUpEvent>>> mouse_up_, mouse_up_out_;
    std::vector<Listener<MouseMoveEvent>> mouse_move_;
    std::vector<Listener<ClickEvent>> click_;
    std::vector<Listener<ScrollWheelEvent>> wheel_;
    std::vector<Listener<KeyDownEvent>> key_down_, capture_key_down_;
    std::vector<Listener<KeyUpEvent>> key_up_;
    std::vector<ActionListener> actions_;
    std::vector<std::function<void(bool, Window&, App&)>> hover_listeners_;
    std::vector<std::function<void(Window&, App&)>> focus_in_, focus_out_;
    TooltipBuilder tooltip_;
    std::optional<DragSource> drag_;
    std::function<void(DragEnd, Window&, App&)> drag_end_;  // set before on_drag
    std::vector<DropTarget> drops_;
    Point scroll_offset_;
    int hit_index_ = -1;
};

inline Div div() { return Div(); }

// A run of text in the inherited text style. Wraps unless the style says no-wrap;
// with an ellipsis style a line too long ends in "…".
class Text : public Element, public Styled<Text> {
public:
    explicit Text(std::string text) : text_(std::move(text)) {}
    template <class F>
    void apply_style(F&& f) { f(style_); }

    LayoutId request_layout(Window& window) override;
    void paint(Bounds bounds, Window& window, Painter& painter) override;

private:
    Size measure(std::optional<float> known_width, AvailableSpace width);
    std::string text_;
    Style style_;
    TextStyle resolved_;
    std::shared_ptr<const detail::CachedText> line_;  // the text as one line in the resolved font
    float max_width_ = -1, min_width_ = -1;
};

inline Text text(std::string s) { return Text(std::move(s)); }

// A raster image, fitted into its box keeping its proportions unless told otherwise.
// From an Image, or by asset name from the application's asset source.
class Img : public Element, public Styled<Img> {
public:
    explicit Img(Image image) : image_(std::move(image)) {}
    explicit Img(std::string asset) : asset_(std::move(asset)) {}
    template <class F>
    void apply_style(F&& f) { f(style_); }
    Img&& object_fit(ObjectFit fit) {
        fit_ = fit;
        return std::move(*this);
    }
    Img&& smoothing(Smoothing s) {
        smoothing_ = s;
        return std::move(*this);
    }

    LayoutId request_layout(Window& window) override;
    void paint(Bounds bounds, Window& window, Painter& painter) override;

private:
    Image image_;
    std::string asset_;
    Style style_;
    ObjectFit fit_ = ObjectFit::Contain;
    Smoothing smoothing_ = Smoothing::Smooth;
};

inline Img img(Image image) { return Img(std::move(image)); }
inline Img img(std::string asset_name) { return Img(std::move(asset_name)); }

// An SVG from the asset source, painted in the text colour (the tint).
class Svg : public Element, public Styled<Svg> {
public:
    template <class F>
    void apply_style(F&& f) { f(style_); }
    Svg&& path(std::string asset_name) {
        path_ = std::move(asset_name);
        return std::move(*this);
    }

    LayoutId request_layout(Window& window) override;
    void paint(Bounds bounds, Window& window, Painter& painter) override;

private:
    std::string path_;
    Style style_;
    Hsla tint_;
};

inline Svg svg() { return Svg(); }

// Custom painting: the callback runs in the paint phase with the canvas's bounds.
class Canvas : public Element, public Styled<Canvas> {
public:
    using PaintFn = std::function<void(Bounds, Window&, Painter&)>;
    explicit Canvas(PaintFn paint) : paint_(std::move(paint)) {}
    template <class F>
    void apply_style(F&& f) { f(style_); }

    LayoutId request_layout(Window& window) override;
    void paint(Bounds bounds, Window& window, Painter& painter) override;

private:
    PaintFn paint_;
    Style style_;
};

inline Canvas canvas(Canvas::PaintFn paint) { return Canvas(std::move(paint)); }

// Renders a view in place (what Div::child(entity) adds).
class ViewElement : public Element {
public:
    explicit ViewElement(AnyView view) : view_(std::move(view)) {}
    LayoutId request_layout(Window& window) override;
    void prepaint(Bounds bounds, Window& window) override;
    void paint(Bounds bounds, Window& window, Painter& painter) override;

private:
    AnyView view_;
    AnyElement element_;
};

// A view drawn as a layer of its own, for content that changes often by itself (a video
// tile, a call tile, a caret): when the only entities notified since the last frame are
// layers' views, the window renders just those views again, lays them out in the boxes
// they had, and paints only those boxes (the rest of the frame is kept). Anything else
// that changes makes a full frame, as usual. The box comes from the style (and its
// parent), never from the view's content.
class Layer final : public Element, public Styled<Layer> {
public:
    explicit Layer(AnyView view) : view_(std::move(view)) {}
    template <class F>
    void apply_style(F&& f) { f(style_); }

    LayoutId request_layout(Window& window) override;
    void prepaint(Bounds bounds, Window& window) override;
    void paint(Bounds bounds, Window& window, Painter& painter) override;
    // A partial frame: the view rendered and laid out again in the same box. The area to
    // paint again, in window coordinates.
    Bounds render_again(Window& window);

private:
    AnyView view_;
    Style style_;
    std::unique_ptr<Div> frame_;      // what paints
    std::unique_ptr<Div> hit_frame_;  // the one the window's hit nodes refer to, until the next full frame
    TextStyle text_style_;
    std::string parent_id_;
    int child_index_ = 0;
    Bounds clip_;
};

template <class T>
Layer layer(const Entity<T>& view) {
    return Layer(AnyView(view));
}

}  // namespace gui
