#pragma once
// The application: event loop, windows, key bindings, clipboard, file dialog, assets.
#include <chrono>
#include <functional>
#include <map>
#include <typeindex>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "gui/entity.hpp"
#include "gui/keys.hpp"
#include "gui/task.hpp"
#include "gui/window.hpp"

namespace gui {

// Where images and SVGs named by elements come from, e.g. AssetSource::of<shell::EmbeddedAssets>().
struct AssetSource {
    std::function<std::optional<std::string_view>(std::string_view)> load;
    std::function<std::vector<std::string>(std::string_view)> list;
    template <class S>
    static AssetSource of() {
        return {[](std::string_view p) { return S::load(p); }, [](std::string_view p) { return S::list(p); }};
    }
};

struct ClipboardItem {
    std::string text;
};

struct PathPromptOptions {
    bool files = true;
    bool directories = false;
    bool multiple = false;
    std::string prompt;  // the dialog's title
};

// Paths the user chose; none when the dialog was cancelled or failed.
using PathPromptAnswer = std::optional<std::vector<std::string>>;

struct MenuItem {
    std::string name;
    AnyAction action;
};
struct Menu {
    std::string name;
    std::vector<MenuItem> items;
};

class App {
public:
    App(int& argc, char** argv, AssetSource assets = {});
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    static App& get();
    // Qt's own texts (the system file and message dialogs) in the language of `locale`,
    // e.g. "zh_CN", from Qt's translation catalogue. False when there is none.
    bool use_platform_texts(std::string_view locale);

    // Runs the event loop; `on_started` runs once on the UI thread when it has started.
    int run(std::function<void(App&)> on_started);
    void quit();
    void on_quit(std::function<void(App&)> hook);
    // Test and driver support: runs the loop until `done` or the time is up; true when done.
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    // At least one turn of the loop, however late the thread gets to it.
    void run_for(std::chrono::milliseconds duration);

    template <class T, class F>
    Entity<T> create(F&& build) {
        return detail::create_entity<T>(std::forward<F>(build));
    }

    // Windows. `build_root` runs inside the window's construction.
    core::Result<WindowHandle> open_window(const WindowOptions& options,
                                           const std::function<AnyView(Window&, App&)>& build_root);
    std::vector<WindowHandle> windows() const;
    // Runs each time a window closes, for the life of the application.
    void on_window_closed(std::function<void(App&)> observer);
    void activate(bool ignoring_other_apps);
    // The primary display in logical pixels; none without a display.
    std::optional<Bounds> primary_display_bounds() const;
    // Its area left to windows (without panels and task bars), in logical pixels.
    std::optional<Bounds> primary_display_available_bounds() const;

    // Keys and actions.
    void bind_keys(std::vector<KeyBinding> bindings);
    const std::vector<KeyBinding>& key_bindings() const { return bindings_; }
    // Application-wide handlers, run when no element on the focus path handles the action.
    template <class A>
    void on_action(std::function<void(const A&, App&)> f) {
        register_action<A>();
        global_actions_.push_back({std::type_index(typeid(A)), [f](const AnyAction& a, App& app) { f(a.get<A>(), app); }});
    }
    bool dispatch_global_action(const AnyAction& action);
    void set_menus(std::vector<Menu> menus) { menus_ = std::move(menus); }
    const std::vector<Menu>& menus() const { return menus_; }

    // Clipboard (plain text).
    void write_to_clipboard(const ClipboardItem& item);
    std::optional<ClipboardItem> read_from_clipboard() const;

    // The system file-open dialog: co_await app.prompt_for_paths(options).
    Task<PathPromptAnswer> prompt_for_paths(PathPromptOptions options);
    // Answers the dialog instead of showing it (self-test drivers, tests).
    void set_path_prompter(std::function<PathPromptAnswer(const PathPromptOptions&)> prompter) {
        path_prompter_ = std::move(prompter);
    }

    // Assets.
    const AssetSource& assets() const { return assets_; }
    std::optional<Image> asset_image(const std::string& name);
    void drop_image(const Image& image);

    // internal
    struct Impl;
    Impl* impl_for_detail();
    void window_closed(Window* window);
    void refresh_windows();
    void entity_notified(std::uint64_t entity_id);
    void* qt_object() const;

private:
    struct GlobalAction {
        std::type_index type;
        std::function<void(const AnyAction&, App&)> call;
    };
    std::unique_ptr<Impl> impl_;
    AssetSource assets_;
    std::vector<KeyBinding> bindings_;
    std::vector<GlobalAction> global_actions_;
    std::vector<Menu> menus_;
    std::vector<std::shared_ptr<Window>> windows_;
    std::vector<std::function<void(App&)>> closed_observers_;
    std::vector<std::function<void(App&)>> quit_hooks_;
    std::function<PathPromptAnswer(const PathPromptOptions&)> path_prompter_;
    std::map<std::string, Image> asset_images_;
};

}  // namespace gui
