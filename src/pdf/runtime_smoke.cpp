/*
 * Probes the call engine, renders a PDF page and probes the video decoder, in that order, and
 * returns at the first failure, so later stages then go untried. The PDF stage runs on its own
 * thread, which is joined before its outcome is read.
 */
#include "pdf/runtime_smoke.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "core/text.hpp"
#include "pdf/pdf.hpp"
#include "yalo_native.h"
#include "yalo_rtc.h"

core::Status run_runtime_smoke() {
    if (yalo_rtc_probe() != 1) return core::fail("Tencent SDK initialization failed");

    // Stays empty if the thread's function throws, which keeps that case apart from a failure it
    // returned. An exception leaving the thread would end the process.
    std::optional<core::Result<std::uint32_t>> pdf_outcome;
    std::thread worker([&pdf_outcome] {
        try {
            pdf_outcome = pdf::runtime_probe_thread();
        } catch (...) {
            // Reported below as the worker having ended abnormally.
        }
    });
    worker.join();
    if (!pdf_outcome) return core::fail("PDF worker failed");
    if (!*pdf_outcome) return core::fail(pdf_outcome->error());
    if (**pdf_outcome == 0) return core::fail("PDF 渲染失败");

    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || executable.empty()) return core::fail("Application path unavailable");
    if (!executable.has_parent_path()) return core::fail("Application directory unavailable");
    // Found from the executable's own folder, so the working directory does not matter.
    const auto video = executable.parent_path() / "assets/video-test.mp4";
    if (!std::filesystem::is_regular_file(video, error)) return core::fail("Packaged video fixture missing");

    const std::string path = core::to_c_string(video.string());
    if (yalo_video_probe(path.c_str()) != 1) return core::fail("Video decoder failed");
    return core::ok();
}
