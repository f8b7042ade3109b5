// PDF documents on Qt Pdf. Each document keeps its own copy of the bytes; Qt Pdf
// serialises its engine internally, so documents may be used from several threads.
#include <cstring>
#include <memory>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QPdfDocument>
#include <QSizeF>

#include "yalo_native.h"

// Holds a document's bytes, the device that reads them and the parsed document, and serves page
// count, size and raster from it. Opening chains the three: the buffer points at the bytes and the
// document reads from the buffer. Members are destroyed in reverse order, so the document goes
// before its device and the device before the bytes; reordering the fields would break that. Page
// calls check the index against the page count first.
struct YaloPdf {
    QByteArray bytes;
    QBuffer buffer;
    QPdfDocument document;
};

extern "C" {

YaloPdf* yalo_pdf_open(const uint8_t* bytes, uint32_t length) {
    try {
        auto pdf = std::make_unique<YaloPdf>();
        // Null or zero-length input leaves the array empty and goes on; the status check after the
        // load decides.
        if (length > 0 && bytes)
            pdf->bytes = QByteArray(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(length));
        // Must come before open(): QBuffer ignores setBuffer() while it is open.
        pdf->buffer.setBuffer(&pdf->bytes);
        if (!pdf->buffer.open(QIODevice::ReadOnly)) return nullptr;
        pdf->document.load(&pdf->buffer);
        // A password-protected file or bytes that are not a PDF end in an error status.
        if (pdf->document.status() != QPdfDocument::Status::Ready ||
            pdf->document.error() != QPdfDocument::Error::None)
            return nullptr;
        // Ownership passes to the caller, who ends it with yalo_pdf_close; the earlier returns
        // free the object through the unique_ptr.
        return pdf.release();
    } catch (...) {
        // Exceptions such as a failed allocation must not cross the C boundary.
        return nullptr;
    }
}

uint32_t yalo_pdf_page_count(YaloPdf* pdf) {
    if (!pdf) return 0;
    const int count = pdf->document.pageCount();
    // A count that is zero or negative becomes 0, which makes the index checks below refuse every
    // page.
    return count > 0 ? static_cast<uint32_t>(count) : 0;
}

int yalo_pdf_page_size(YaloPdf* pdf, uint32_t page, float* out_width, float* out_height) {
    if (!pdf || !out_width || !out_height) return 0;
    if (page >= yalo_pdf_page_count(pdf)) return 0;
    const QSizeF size = pdf->document.pagePointSize(static_cast<int>(page));
    // isValid() refuses negative sides only, so a side of 0 still passes.
    if (!size.isValid()) return 0;
    *out_width = static_cast<float>(size.width());
    *out_height = static_cast<float>(size.height());
    return 1;
}

int yalo_pdf_render_page(YaloPdf* pdf, uint32_t page, uint32_t width, uint32_t height, uint8_t* target) {
    if (!pdf || !target || width == 0 || height == 0) return 0;
    if (page >= yalo_pdf_page_count(pdf)) return 0;
    // Keeps the sides within int and a row within 131072 bytes; the size of the target itself
    // cannot be checked here.
    if (width > 32768 || height > 32768) return 0;
    try {
        QImage image = pdf->document.render(static_cast<int>(page),
                                            QSize(static_cast<int>(width), static_cast<int>(height)));
        if (image.isNull()) return 0;
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // A failed conversion gives a null image of width 0, which is caught here too, before the
        // loop reads rows of the requested size.
        if (image.width() != static_cast<int>(width) || image.height() != static_cast<int>(height)) return 0;
        // Pages render on white paper, as a viewer shows them.
        const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
        for (uint32_t y = 0; y < height; ++y) {
            const uchar* src = image.constScanLine(static_cast<int>(y));
            uint8_t* dst = target + row_bytes * y;
            for (std::size_t i = 0; i < row_bytes; i += 4) {
                // Blends over white: with premultiplied colour the paper adds 255 - alpha. Alpha
                // 128 and blue 64 give 64 + 127 = 191; alpha 0 gives 255. A premultiplied channel
                // never exceeds its alpha, so the sum stays within a byte.
                const unsigned inverse = 255u - src[i + 3];
                for (int c = 0; c < 3; ++c) dst[i + c] = static_cast<uint8_t>(src[i + c] + inverse);
                dst[i + 3] = 255;
            }
        }
        return 1;
    } catch (...) {
        return 0;
    }
}

void yalo_pdf_close(YaloPdf* pdf) { delete pdf; }

}  // extern "C"
