// The media module's entry point. Linked with -Bsymbolic, so the addresses below are the
// module's own functions, not the native layer's forwarders of the same names.
#include "media/module.hpp"

extern "C" __attribute__((visibility("default"))) const yalo_native::media::Api* yalo_media_module_api(void) {
    static const yalo_native::media::Api api{
#define YALO_MEDIA_ADDRESS(name) &::name,
        YALO_MEDIA_FUNCTIONS(YALO_MEDIA_ADDRESS)
#undef YALO_MEDIA_ADDRESS
        &call::register_scene_layer,
    };
    return &api;
}
