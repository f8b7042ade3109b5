// The yalo_pdf_* functions, forwarded to the PDF module (see pdf/module.hpp), which is
// loaded on first use, from whichever thread opens the first document. A document exists
// only once the module is loaded.
#include "pdf/module.hpp"
#include "platform/modules.hpp"

namespace {

const yalo_native::pdf::Api* api() {
    static const yalo_native::pdf::Api* loaded = [] {
        auto entry = reinterpret_cast<decltype(&yalo_pdf_module_api)>(
            yalo_native::module_entry("libyalo_pdf_service.so", "yalo_pdf_module_api"));
        return entry ? entry() : nullptr;
    }();
    return loaded;
}

}  // namespace

extern "C" {

YaloPdf* yalo_pdf_open(const uint8_t* bytes, uint32_t length) { return api() ? api()->yalo_pdf_open(bytes, length) : nullptr; }
uint32_t yalo_pdf_page_count(YaloPdf* pdf) { return pdf ? api()->yalo_pdf_page_count(pdf) : 0; }
int yalo_pdf_page_size(YaloPdf* pdf, uint32_t page, float* out_width, float* out_height) {
    return pdf ? api()->yalo_pdf_page_size(pdf, page, out_width, out_height) : 0;
}
int yalo_pdf_render_page(YaloPdf* pdf, uint32_t page, uint32_t width, uint32_t height, uint8_t* target) {
    return pdf ? api()->yalo_pdf_render_page(pdf, page, width, height, target) : 0;
}
void yalo_pdf_close(YaloPdf* pdf) {
    if (pdf) api()->yalo_pdf_close(pdf);
}

}  // extern "C"
