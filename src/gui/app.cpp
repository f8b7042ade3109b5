#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <QClipboard>
#include <QEventLoop>
#include <QFileDialog>
#include <QScreen>
#include <QThreadPool>
#include <QTimer>

#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gui/app.hpp"
#include "core/platform.hpp"
#include "gui/window_native.hpp"

namespace gui {

namespace {
App* g_app = nullptr;
// The thread the application was made on, which runs its event loop.
std::thread::id g_ui_thread;

// Background jobs use statics of the libraries they call (the PDF engine's lock among
// them). A process that ends with its application still in place (main returning past an
// application it never destroys, std::exit) destroys those statics while a job may run.
// Objects of the exiting thread go before any static one: this one waits for the jobs.
struct JobsEndBeforeStatics {
    ~JobsEndBeforeStatics() {
        if (g_app) QThreadPool::globalInstance()->waitForDone();
    }
};

void wait_for_jobs_at_exit() {
    thread_local JobsEndBeforeStatics guard;
    (void)guard;
}
}  // namespace

struct App::Impl {
    std::unique_ptr<QApplication> qapp;
    std::unique_ptr<QTranslator> platform_texts;
    std::unique_ptr<QObject> object;
    int depth = 0;
    bool flushing = false;
    std::deque<std::function<void()>> effects;
};

namespace detail {

App* current_app() { return g_app; }

#if YALO_UI_THREAD_CHECKS
void check_ui_thread(const char* what) {
    if (g_app && std::this_thread::get_id() != g_ui_thread)
        core::fatal(std::string("an entity ") + what + " off the UI thread");
}
#endif

std::uint64_t next_entity_id() {
    static std::uint64_t next = 1;
    return next++;
}

void update_while_updating(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    core::fatal(std::string("cannot update ") + (status == 0 && name ? name.get() : type.name()) +
                " while it is already being updated");
}

void begin_update() {
    if (g_app) ++g_app->impl_for_detail()->depth;
}

void end_update() {
    if (!g_app) return;
    auto* impl = g_app->impl_for_detail();
    if (--impl->depth > 0 || impl->flushing) return;
    impl->flushing = true;
    while (!impl->effects.empty()) {
        auto effect = std::move(impl->effects.front());
        impl->effects.pop_front();
        ++impl->depth;
        effect();
        --impl->depth;
    }
    impl->flushing = false;
}

void defer(std::function<void()> effect) {
    if (!g_app) {
        effect();
        return;
    }
    auto* impl = g_app->impl_for_detail();
    impl->effects.push_back(std::move(effect));
    if (impl->depth == 0 && !impl->flushing) {
        begin_update();
        end_update();
    }
}

void notify(const std::shared_ptr<CellBase>& cell) {
    if (cell->notify_pending) return;
    cell->notify_pending = true;
    std::weak_ptr<CellBase> weak = cell;
    defer([weak] {
        auto c = weak.lock();
        if (!c) return;
        c->notify_pending = false;
        auto observers = c->observers;
        for (auto& o : observers) o.second();
        if (g_app) g_app->entity_notified(c->id);
    });
}

void post(std::function<void()> fn) {
    if (!g_app) core::fatal("no application to run a task on");
    QMetaObject::invokeMethod(static_cast<QObject*>(g_app->qt_object()), std::move(fn), Qt::QueuedConnection);
}

namespace {
std::atomic<std::size_t> timers_pending = 0;  // set from any thread, like post
}

void post_after(std::chrono::milliseconds delay, std::function<void()> fn) {
    ++timers_pending;
    post([delay, fn = std::move(fn)]() mutable {
        QTimer::singleShot(delay, static_cast<QObject*>(g_app->qt_object()), [fn = std::move(fn)] {
            --timers_pending;
            fn();
        });
    });
}

std::size_t pending_timers() { return timers_pending; }

namespace {
std::vector<std::shared_ptr<TaskRoot>>& detached_tasks() {
    static std::vector<std::shared_ptr<TaskRoot>> tasks;
    return tasks;
}
}  // namespace

void keep_detached(std::shared_ptr<TaskRoot> task) { detached_tasks().push_back(std::move(task)); }

void drop_detached(const TaskRoot* task) {
    auto& tasks = detached_tasks();
    std::erase_if(tasks, [task](const std::shared_ptr<TaskRoot>& t) { return t.get() == task; });
}

void run_in_background(std::function<void()> fn) { QThreadPool::globalInstance()->start(std::move(fn)); }

void resume(const std::weak_ptr<TaskRoot>& root, std::coroutine_handle<> h) {
    auto r = root.lock();
    if (!r || r->cancelled) return;
    r->running = true;
    begin_update();
    h.resume();
    end_update();
    r->running = false;
}

}  // namespace detail

App::App(int& argc, char** argv, AssetSource assets) : impl_(std::make_unique<Impl>()), assets_(std::move(assets)) {
    if (g_app) core::fatal("a second application");
    core::platform::tune_allocator();
    impl_->qapp = std::make_unique<QApplication>(argc, argv);
    QGuiApplication::setQuitOnLastWindowClosed(false);
    impl_->object = std::make_unique<QObject>();
    g_app = this;
    g_ui_thread = std::this_thread::get_id();
    wait_for_jobs_at_exit();
    // The list of detached tasks is made now, before the application is complete: an
    // application kept in a static (a benchmark's) then goes before the list does, and
    // can still empty it (made at the first detach, the list went first: a double free).
    (void)detail::detached_tasks();
}

bool App::use_platform_texts(std::string_view locale) {
    auto translator = std::make_unique<QTranslator>();
    const QLocale language(QString::fromUtf8(locale.data(), static_cast<qsizetype>(locale.size())));
    if (!translator->load(language, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    if (impl_->platform_texts) QCoreApplication::removeTranslator(impl_->platform_texts.get());
    QCoreApplication::installTranslator(translator.get());
    impl_->platform_texts = std::move(translator);
    return true;
}

App::~App() {
    windows_.clear();
    asset_images_.clear();
    // Background jobs post their results to the app: they end before it goes, and the
    // work they posted runs out (it may start more jobs, for a few rounds).
    for (int round = 0; round < 8; ++round) {
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        if (QThreadPool::globalInstance()->activeThreadCount() == 0) break;
    }
    // Detached tasks still waiting never resume: their frames go while the application is
    // there for what their state releases (a frame may detach another as it goes).
    for (int round = 0; round < 8 && !detail::detached_tasks().empty(); ++round) {
        auto tasks = std::move(detail::detached_tasks());
        detail::detached_tasks().clear();
        tasks.clear();
    }
    g_app = nullptr;
    impl_->object.reset();
    impl_->qapp.reset();
}

App& App::get() {
    if (!g_app) core::fatal("no application");
    return *g_app;
}

App::Impl* App::impl_for_detail() { return impl_.get(); }
void* App::qt_object() const { return impl_->object.get(); }

int App::run(std::function<void(App&)> on_started) {
    detail::post([this, on_started = std::move(on_started)] {
        detail::begin_update();
        on_started(*this);
        detail::end_update();
    });
    return impl_->qapp->exec();
}

void App::quit() {
    auto hooks = quit_hooks_;
    for (auto& h : hooks) h(*this);
    QCoreApplication::exit(0);
}

void App::on_quit(std::function<void(App&)> hook) { quit_hooks_.push_back(std::move(hook)); }

bool App::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    QTimer tick;
    tick.start(2);
    QEventLoop loop;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        loop.processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
    }
    return true;
}

void App::run_for(std::chrono::milliseconds duration) {
    auto deadline = std::chrono::steady_clock::now() + duration;
    // What was posted before the call runs even when the thread comes back after the
    // time is up, as it may on a busy machine.
    QEventLoop loop;
    loop.processEvents(QEventLoop::AllEvents);
    // One timer at the end instead of run_until's polling tick: a driver that waits (an
    // idle lesson measured, a test letting time pass) wakes the thread only for the
    // loop's own work, as the application's loop does.
    QTimer end;
    end.setSingleShot(true);
    end.setTimerType(Qt::PreciseTimer);
    for (auto now = std::chrono::steady_clock::now(); now < deadline; now = std::chrono::steady_clock::now()) {
        if (!end.isActive())
            end.start(std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
        loop.processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
    }
}

core::Result<WindowHandle> App::open_window(const WindowOptions& options,
                                            const std::function<AnyView(Window&, App&)>& build_root) {
    auto window = std::make_shared<Window>(*this, options);
    windows_.push_back(window);
    detail::begin_update();
    AnyView root = build_root(*window, *this);
    detail::end_update();
    window->set_root(std::move(root));
    return window->handle();
}

std::vector<WindowHandle> App::windows() const {
    std::vector<WindowHandle> out;
    for (const auto& w : windows_) out.push_back(w->handle());
    return out;
}

void App::on_window_closed(std::function<void(App&)> observer) { closed_observers_.push_back(std::move(observer)); }

void App::window_closed(Window* window) {
    for (auto it = windows_.begin(); it != windows_.end(); ++it) {
        if (it->get() != window) continue;
        auto keep = *it;
        windows_.erase(it);
        detail::post([keep] {});  // destroyed after the current event
        break;
    }
    auto observers = closed_observers_;
    for (auto& o : observers) o(*this);
}

void App::refresh_windows() {
    for (auto& w : windows_) w->refresh();
}

void App::entity_notified(std::uint64_t entity_id) {
    for (auto& w : windows_) w->entity_notified(entity_id);
}

void App::activate(bool) {
    for (auto& w : windows_) w->activate();
}

std::optional<Bounds> App::primary_display_bounds() const {
    QScreen* s = QGuiApplication::primaryScreen();
    if (!s) return std::nullopt;
    QRect g = s->geometry();
    return Bounds{{float(g.x()), float(g.y())}, {float(g.width()), float(g.height())}};
}

std::optional<Bounds> App::primary_display_available_bounds() const {
    QScreen* s = QGuiApplication::primaryScreen();
    if (!s) return std::nullopt;
    QRect g = s->availableGeometry();
    return Bounds{{float(g.x()), float(g.y())}, {float(g.width()), float(g.height())}};
}

void App::bind_keys(std::vector<KeyBinding> bindings) {
    for (auto& b : bindings) bindings_.push_back(std::move(b));
}

bool App::dispatch_global_action(const AnyAction& action) {
    bool handled = false;
    auto handlers = global_actions_;
    for (auto& h : handlers)
        if (h.type == action.type()) {
            h.call(action, *this);
            handled = true;
        }
    return handled;
}

void App::write_to_clipboard(const ClipboardItem& item) {
    QGuiApplication::clipboard()->setText(QString::fromStdString(item.text));
}

std::optional<ClipboardItem> App::read_from_clipboard() const {
    QString t = QGuiApplication::clipboard()->text();
    if (t.isNull()) return std::nullopt;
    return ClipboardItem{t.toStdString()};
}

namespace {

// The window a dialog belongs to: the focused window of ours, else the first shown one.
QWindow* dialog_owner() {
    auto ours = [](QWindow* w) { return dynamic_cast<detail::NativeWindow*>(w) != nullptr && w->isVisible(); };
    if (QWindow* focused = QGuiApplication::focusWindow(); focused && ours(focused)) return focused;
    for (QWindow* w : QGuiApplication::topLevelWindows())
        if (ours(w)) return w;
    return nullptr;
}

// A dialog of the main window: the window manager keeps it above that window and the
// main window takes no input while it is open; it opens centred over the window, wide
// enough for the file list's columns.
void own_dialog(QWidget* dialog, QWindow* owner) {
    dialog->setWindowModality(Qt::WindowModal);
    if (!owner) return;
    dialog->winId();  // its native window, to be given the owner before it is shown
    dialog->windowHandle()->setTransientParent(owner);
    const QRect area = owner->screen() ? owner->screen()->availableGeometry() : QRect();
    QSize size = dialog->sizeHint().expandedTo(QSize(820, 520));
    if (!area.isEmpty()) size = size.boundedTo(area.size() - QSize(40, 60));
    dialog->resize(size);
    QRect frame = dialog->frameGeometry();
    frame.moveCenter(owner->frameGeometry().center());
    if (!area.isEmpty()) {
        frame.moveRight(std::min(frame.right(), area.right()));
        frame.moveBottom(std::min(frame.bottom(), area.bottom()));
        frame.moveLeft(std::max(frame.left(), area.left()));
        frame.moveTop(std::max(frame.top(), area.top()));
    }
    dialog->move(frame.topLeft());
}

struct DialogAwaiter {
    PathPromptOptions options;
    std::shared_ptr<PathPromptAnswer> out = std::make_shared<PathPromptAnswer>();
    bool await_ready() const noexcept { return false; }
    template <class P>
    void await_suspend(std::coroutine_handle<P> h) {
        auto root = detail::root_of(h);
        auto* dialog = new QFileDialog(nullptr, QString::fromStdString(options.prompt));
        if (options.directories) dialog->setFileMode(QFileDialog::Directory);
        else dialog->setFileMode(options.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        own_dialog(dialog, dialog_owner());
        auto out = this->out;
        QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, out, root, h](int result) {
            if (result == QDialog::Accepted) {
                std::vector<std::string> paths;
                for (const QString& f : dialog->selectedFiles()) paths.push_back(f.toStdString());
                *out = std::move(paths);
            }
            dialog->deleteLater();
            detail::post([root, h] { detail::resume(root, h); });
        });
        dialog->open();
    }
    PathPromptAnswer await_resume() { return std::move(*out); }
};
}  // namespace

Task<PathPromptAnswer> App::prompt_for_paths(PathPromptOptions options) {
    if (path_prompter_) co_return path_prompter_(options);
    // Named: GCC 12 destroys an aggregate or lambda built inside co_await twice.
    DialogAwaiter dialog{std::move(options)};
    co_return co_await dialog;
}

std::optional<Image> App::asset_image(const std::string& name) {
    auto it = asset_images_.find(name);
    if (it != asset_images_.end()) return it->second;
    if (!assets_.load) return std::nullopt;
    auto bytes = assets_.load(name);
    if (!bytes) return std::nullopt;
    auto img = Image::decode(*bytes);
    if (!img) return std::nullopt;
    asset_images_.emplace(name, *img);
    return *img;
}

void App::drop_image(const Image& image) {
    detail::drop_scaled_images(image.id());
    for (auto& w : windows_) w->drop_image(image);
}

}  // namespace gui
