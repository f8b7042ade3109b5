#pragma once
// Where a client's memory is: its resident size, its PDF workers' resident size, the
// allocator's figures (in use, and free but kept), and the board's own pixel stores
// against their budgets.
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "gui/painter.hpp"
#include "pdf/pdf.hpp"
#include "scene/board.hpp"

namespace bench {

inline constexpr double MIB = 1024.0 * 1024.0;
inline constexpr double RASTER_BUDGET_MIB = 96, PICTURE_BUDGET_MIB = 96;

// Resident memory of a process ("self" or a process id), 0 when it is gone.
inline double resident_mib(const std::string& pid = "self") {
    std::ifstream statm("/proc/" + pid + "/statm");
    long pages = 0, resident = 0;
    if (!(statm >> pages >> resident)) return 0;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / MIB;
}

inline double workers_resident_mib() {
    double total = 0;
    for (auto pid : pdf::worker_process_ids()) total += resident_mib(std::to_string(pid));
    return total;
}

struct Figures {
    double resident = 0, workers = 0;
    double heap_in_use = 0, heap_free_kept = 0;  // the allocator's: allocated, free but not given back
    double textures = 0, pictures = 0, scaled = 0;
    std::size_t worker_count = 0;
};

inline Figures figures(const scene::Board& board) {
    Figures f;
    f.resident = resident_mib();
    f.workers = workers_resident_mib();
    f.worker_count = pdf::worker_process_ids().size();
#ifdef __GLIBC__
    const struct mallinfo2 info = mallinfo2();
    f.heap_in_use = static_cast<double>(info.uordblks + info.hblkhd) / MIB;
    f.heap_free_kept = static_cast<double>(info.fordblks) / MIB;
#endif
    for (const auto& [key, t] : board.textures) f.textures += static_cast<double>(t.bytes) / MIB;
    for (const auto& [id, image] : board.images)
        f.pictures += static_cast<double>(image.width()) * image.height() * 4 / MIB;
    f.scaled = static_cast<double>(gui::detail::scaled_image_stats().bytes) / MIB;
    return f;
}

inline void print_figures(const char* side, const char* when, const Figures& f) {
    std::printf("%-8s %-22s resident %6.0f MiB  PDF workers (%zu) %5.0f MiB  heap in use %6.0f, free kept %5.0f  "
                "page/ink rasters %5.0f of %.0f  pictures %5.0f of %.0f  scaled copies %4.0f\n",
                side, when, f.resident, f.worker_count, f.workers, f.heap_in_use, f.heap_free_kept, f.textures,
                RASTER_BUDGET_MIB, f.pictures, PICTURE_BUDGET_MIB, f.scaled);
    std::fflush(stdout);
}

}  // namespace bench
