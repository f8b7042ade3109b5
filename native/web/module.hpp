#pragma once
// Qt WebEngine lives in a module of its own (libyalo_web.so) that the native layer loads
// with the first web view or studio stage. Linked into the program, the engine made the
// shared GL context when the application started: the GL driver's threads and memory on
// every page, even where no web page is ever shown.
#include <cstdint>
#include <memory>

#include "call/call_host.hpp"

struct YaloWeb;

namespace yalo_native::web {

// The module's entry points, behind the yalo_web_* functions of the native layer.
struct Api {
    YaloWeb* (*create)(std::uintptr_t parent_window, const char* address, const char* test_page);
    void (*action)(YaloWeb* web, int code);
    int (*copy_snapshot)(YaloWeb* web, std::uint8_t* buffer, std::uint32_t capacity);
    void (*set_bounds)(YaloWeb* web, double x, double y, double width, double height, int visible);
    void (*destroy)(YaloWeb* web);
    const char* (*state_json)(YaloWeb* web);
    std::uint64_t (*refused_navigations)(const YaloWeb* web);
    const char* (*profile_folder)(const YaloWeb* web);
    call::SceneLayerMaker make_stage;
};

// In the module.
call::SceneLayerMaker stage_maker();
const Api* module_api();

// In the native layer: the module, loaded on the first call; null when it cannot be.
const Api* api();
// The studio's stage for a call host: loads the module when the first host asks for it.
std::unique_ptr<call::SceneLayer> lazy_stage(void* window, call::PreviewSource preview);

}  // namespace yalo_native::web

// The module's one exported symbol.
extern "C" const yalo_native::web::Api* yalo_web_module_api(void);
