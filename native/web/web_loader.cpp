// The yalo_web_* functions and the studio's stage, forwarded to the web engine module
// (see web/module.hpp), which is loaded on first use.
#include <memory>
#include <utility>

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QSurfaceFormat>

#include "platform/modules.hpp"
#include "web/module.hpp"
#include "web/web_rules.hpp"
#include "yalo_native.h"

// Qt's global share context (QtGui); the web engine renders through it.
QOpenGLContext* qt_gl_global_share_context();
void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace yalo_native::web {

namespace {

// What the engine's own start-up does when it is linked in: a context every later GL
// context shares with, made before the engine's first page.
void make_share_context() {
    if (qt_gl_global_share_context() || !QCoreApplication::instance()) return;
    auto* context = new QOpenGLContext;
    context->setFormat(QSurfaceFormat::defaultFormat());
    // Kept when it cannot be made (the offscreen platform): the engine reads its format
    // and then draws in software.
    context->create();
    qt_gl_set_global_share_context(context);
    // The engine's widgets share with it when this is set.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    qAddPostRoutine([] { delete qt_gl_global_share_context(); });
}

const Api* load() {
    make_share_context();
    auto entry = reinterpret_cast<decltype(&yalo_web_module_api)>(module_entry("libyalo_web.so", "yalo_web_module_api"));
    return entry ? entry() : nullptr;
}

}  // namespace

std::unique_ptr<call::SceneLayer> lazy_stage(void* window, call::PreviewSource preview) {
    const Api* a = api();
    return a && a->make_stage ? a->make_stage(window, std::move(preview)) : nullptr;
}

const Api* api() {
    // Loaded once, on the UI thread where every web view is made.
    static const Api* loaded = load();
    return loaded;
}

std::uint64_t refused_navigations(const YaloWeb* web) { return web && api() ? api()->refused_navigations(web) : 0; }
const char* profile_folder(const YaloWeb* web) { return web && api() ? api()->profile_folder(web) : ""; }

}  // namespace yalo_native::web

namespace web = yalo_native::web;

extern "C" {

const char* yalo_web_fixture_address(void) { return web::FIXTURE_ADDRESS; }
const char* yalo_web_fixture_page(void) { return web::FIXTURE_PAGE; }

YaloWeb* yalo_web_create(uintptr_t parent_window, const char* address, const char* test_page) {
    const web::Api* a = web::api();
    return a ? a->create(parent_window, address, test_page) : nullptr;
}

// A handle exists only once the module is loaded.
void yalo_web_action(YaloWeb* w, int code) {
    if (w) web::api()->action(w, code);
}
int yalo_web_copy_snapshot(YaloWeb* w, uint8_t* buffer, uint32_t capacity) {
    return w ? web::api()->copy_snapshot(w, buffer, capacity) : 0;
}
void yalo_web_set_bounds(YaloWeb* w, double x, double y, double width, double height, int visible) {
    if (w) web::api()->set_bounds(w, x, y, width, height, visible);
}
void yalo_web_destroy(YaloWeb* w) {
    if (w) web::api()->destroy(w);
}
const char* yalo_web_state_json(YaloWeb* w) { return w ? web::api()->state_json(w) : ""; }

}  // extern "C"
