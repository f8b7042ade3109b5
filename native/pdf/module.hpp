#pragma once
// The PDF service (Qt Pdf) lives in a module of its own (libyalo_pdf_service.so) that
// the native layer loads with the first document opened in the process; the client's
// documents are read by the PDF worker, so most runs never load it.
#include "yalo_native.h"

#define YALO_PDF_FUNCTIONS(X) \
    X(yalo_pdf_open) X(yalo_pdf_page_count) X(yalo_pdf_page_size) X(yalo_pdf_render_page) X(yalo_pdf_close)

namespace yalo_native::pdf {

struct Api {
#define YALO_PDF_FIELD(name) decltype(&::name) name;
    YALO_PDF_FUNCTIONS(YALO_PDF_FIELD)
#undef YALO_PDF_FIELD
};

}  // namespace yalo_native::pdf

// The module's one entry point.
extern "C" const yalo_native::pdf::Api* yalo_pdf_module_api(void);
