// PDF pages rendered through the worker process against the same render in this
// process (what the client did before the worker: open and render each time; and the
// render alone), on the built-in test document, and
// the first page of a generated 2,000-page PDF opened and rendered. The goal is a
// worker / in-process ratio of at most 1.3 for a page.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "pdf/pdf.hpp"
#include "support/pdf_pages.hpp"
#include "yalo_native.h"

namespace {

// The in-process path: open the native document from the bytes and render the page.
pdf::PdfRaster render_in_process(const pdf::PdfDocument& document, std::uint32_t page) {
    auto native = pdf::open_native(document.source);
    const auto [w, h] = document.page_sizes[page];
    const auto [width, height] = pdf::render_size(w, h);
    pdf::PdfRaster raster;
    raster.bytes.assign(static_cast<std::size_t>(width) * height * 4, 0);
    if (!native || !yalo_pdf_render_page(native->handle, page, width, height, raster.bytes.data())) std::abort();
    raster.width = width;
    raster.height = height;
    return raster;
}

const pdf::PdfDocument& test_document() {
    static const pdf::PdfDocument document = *pdf::open_test_document();
    return document;
}

void BM_PageInProcess(benchmark::State& state) {
    const auto& document = test_document();
    for (auto _ : state) benchmark::DoNotOptimize(render_in_process(document, 0));
}
BENCHMARK(BM_PageInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

// The in-process render alone, the native document opened once: the worker's cost over
// this is the channel and the copy of the page.
void BM_PageInProcessOpenedOnce(benchmark::State& state) {
    const auto& document = test_document();
    auto native = pdf::open_native(document.source);
    const auto [w, h] = document.page_sizes[0];
    const auto [width, height] = pdf::render_size(w, h);
    for (auto _ : state) {
        std::vector<std::uint8_t> raster(static_cast<std::size_t>(width) * height * 4, 0);
        if (!native || !yalo_pdf_render_page(native->handle, 0, width, height, raster.data())) std::abort();
        benchmark::DoNotOptimize(raster);
    }
}
BENCHMARK(BM_PageInProcessOpenedOnce)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PageThroughWorker(benchmark::State& state) {
    const auto& document = test_document();
    for (auto _ : state) {
        auto raster = pdf::render_page(document, 0);
        if (!raster) state.SkipWithError(raster.error().c_str());
        benchmark::DoNotOptimize(raster);
    }
}
BENCHMARK(BM_PageThroughWorker)->Unit(benchmark::kMillisecond)->UseRealTime();

const std::vector<std::uint8_t>& long_document_bytes() {
    static const auto bytes = [] {
        const std::string text = test_support::pdf_with_pages(2000);
        return std::vector<std::uint8_t>(text.begin(), text.end());
    }();
    return bytes;
}

// Opening (page count and 2,000 page sizes) and the first page, as the board does.
void BM_FirstPageOf2000InProcess(benchmark::State& state) {
    for (auto _ : state) {
        auto source = std::make_shared<const std::vector<std::uint8_t>>(long_document_bytes());
        auto native = pdf::open_native(source);
        if (!native) std::abort();
        const std::uint32_t count = yalo_pdf_page_count(native->handle);
        std::vector<std::pair<float, float>> sizes(count);
        for (std::uint32_t i = 0; i < count; ++i)
            yalo_pdf_page_size(native->handle, i, &sizes[i].first, &sizes[i].second);
        const auto [w, h] = pdf::fit_page(sizes[0].first, sizes[0].second);
        const auto [width, height] = pdf::render_size(w, h);
        std::vector<std::uint8_t> raster(static_cast<std::size_t>(width) * height * 4, 0);
        if (!yalo_pdf_render_page(native->handle, 0, width, height, raster.data())) std::abort();
        benchmark::DoNotOptimize(raster);
    }
}
BENCHMARK(BM_FirstPageOf2000InProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FirstPageOf2000ThroughWorker(benchmark::State& state) {
    for (auto _ : state) {
        auto document = pdf::open_bytes("2000.pdf", long_document_bytes());
        if (!document) {
            state.SkipWithError(document.error().c_str());
            break;
        }
        auto raster = pdf::render_page(*document, 0);
        if (!raster) state.SkipWithError(raster.error().c_str());
        benchmark::DoNotOptimize(raster);
    }
}
BENCHMARK(BM_FirstPageOf2000ThroughWorker)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
