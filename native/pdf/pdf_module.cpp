// The PDF module's entry point. Linked with -Bsymbolic, so the addresses below are the
// module's own functions, not the native layer's forwarders of the same names.
#include "pdf/module.hpp"

extern "C" __attribute__((visibility("default"))) const yalo_native::pdf::Api* yalo_pdf_module_api(void) {
    static const yalo_native::pdf::Api api{
#define YALO_PDF_ADDRESS(name) &::name,
        YALO_PDF_FUNCTIONS(YALO_PDF_ADDRESS)
#undef YALO_PDF_ADDRESS
    };
    return &api;
}
