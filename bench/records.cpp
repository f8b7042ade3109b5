// Record readers against a plain nlohmann::json::parse of the same bytes: a page of
// 2,000 lessons and a board scene with 500 materials. Prints the ratios at the end
// (record reader time / plain parse time; at most 1.0 is the goal).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "recorder.hpp"
#include "control/records/records.hpp"
#include "model/material.hpp"

namespace {

namespace cj = core::json;

// Nothing here is random or read from the clock, so every run measures the same bytes. The record
// reader has to accept each item, or the benchmarks report an error in place of a time.
std::string lesson_page() {
    cj::Json items = cj::Json::array();
    // The counter starts at 100000000000 so that the last UUID group keeps its twelve digits: item
    // 0 ends in 100000000000, item 1999 in 100000001999. Every seventh lesson from item 0 is
    // cancelled, and versions are decimal strings running 1, 4, 7 up to 5998.
    for (int i = 0; i < 2000; ++i) {
        items.push_back({{"id", "0b7c5d2e-6f1a-4c3b-9d8e-" + std::to_string(100000000000 + i)},
                         {"courseId", "c3a1e2f4-5b6d-4e7f-8a9b-0c1d2e3f4a5b"},
                         {"title", "第 " + std::to_string(i) + " 课 · Reading and conversation"},
                         {"startsAt", "2026-10-12T16:00:00+13:00"},
                         {"endsAt", "2026-10-12T17:00:00+13:00"},
                         {"timeZone", "Pacific/Auckland"},
                         {"status", i % 7 ? "scheduled" : "cancelled"},
                         {"version", std::to_string(i * 3 + 1)},
                         {"location", {{"room", "A1"}, {"online", true}}}});
    }
    return cj::dump(cj::Json{{"items", items}, {"nextCursor", "eyJvZmZzZXQiOjIwMDB9"}});
}

// Repeatable id in UUID layout: the same pair gives the same text, and a different salt keeps the
// ids of one material's fields apart. The products wrap as unsigned 32-bit numbers, and the fixed
// 4 and 8 fill the version and variant digits. For i = 1 and salt = 1 it gives
// 9e3779b1-0001-4001-8001-000000009e38. The text takes 36 characters and a terminator, which fits
// the buffer.
std::string uuid(int i, int salt) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08x-%04x-4%03x-8%03x-%012x", i * 2654435761u, salt, i & 0xfff, salt & 0xfff,
                  i * 40503u + static_cast<unsigned>(salt));
    return buf;
}

std::string board_scene() {
    cj::Json materials = cj::Json::array();
    for (int i = 0; i < 500; ++i) {
        // The optional fields vary so that both of their forms are read: pageId is null for every
        // third material, and playback is an object for every fifth. Both arms of each choice are
        // wrapped in Json because the conditional needs one common type.
        cj::Json m = {{"id", uuid(i, 1)},
                      {"placement", {{"x", 12.5 * i}, {"y", 40.25}, {"width", 640}, {"height", 360}, {"zIndex", i}}},
                      {"sceneRevision", std::to_string(1000 + i)},
                      {"pageId", i % 3 ? cj::Json(uuid(i, 2)) : cj::Json(nullptr)},
                      {"playback", i % 5 ? cj::Json(nullptr)
                                         : cj::Json{{"playing", true},
                                                    {"positionMs", 1500 * i},
                                                    {"anchorAt", "2026-10-12T03:00:00.125Z"},
                                                    {"durationMs", 600000}}},
                      {"assetVersionId", uuid(i, 3)},
                      {"manifestId", uuid(i, 4)},
                      {"sourcePreparationSnapshotId", uuid(i, 5)},
                      {"sourceItemId", uuid(i, 6)},
                      {"pdfView", nullptr}};
        materials.push_back(std::move(m));
    }
    cj::Json live = cj::Json::array();
    for (int i = 0; i < 8; ++i)
        live.push_back({{"id", uuid(i, 7)},
                        {"placement", {{"x", 0}, {"y", 0}, {"width", 320}, {"height", 180}, {"zIndex", 1000 + i}}},
                        {"sceneRevision", "7"},
                        {"participantId", uuid(i, 8)}});
    return cj::dump(cj::Json{{"revision", "1507"}, {"materials", materials}, {"liveVideos", live}});
}

// Built on the first call and then kept, so the benchmarks share one text and its construction
// stays out of their timed loops.
const std::string& lessons() {
    static const std::string text = lesson_page();
    return text;
}
const std::string& scene() {
    static const std::string text = board_scene();
    return text;
}

// Stream input in 16 KiB chunks, as an HTTP body arrives.
template <class T>
void read_stream(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        // The source is made anew for each iteration because reading uses it up; its construction
        // is therefore part of the measured time.
        cj::ChunkedSource source(text, 16384);
        auto r = cj::from_stream<T>(source);
        if (!r) state.SkipWithError(r.error().c_str());
        benchmark::DoNotOptimize(r);
    }
    // Total bytes over all iterations, from which the library reports a throughput.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
template <class T>
void read_slice(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        auto r = cj::from_slice<T>(text);
        if (!r) state.SkipWithError(r.error().c_str());
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
void plain_parse(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        // Malformed text would throw here, unlike the record readers, which return an error.
        auto v = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void lessons_slice(benchmark::State& s) { read_slice<control::Page<control::Lesson>>(s, lessons()); }
void lessons_stream(benchmark::State& s) { read_stream<control::Page<control::Lesson>>(s, lessons()); }
void lessons_parse(benchmark::State& s) { plain_parse(s, lessons()); }
// A board scene is read from a parsed value: the parse and the record read together.
void scene_value(benchmark::State& state) {
    const std::string& text = scene();
    for (auto _ : state) {
        auto parsed = cj::parse(text);
        if (!parsed) state.SkipWithError(parsed.error().c_str());
        else {
            // Reached only when the parse succeeded, since there is no value to read otherwise.
            auto r = model::Snapshot::from_json(*parsed);
            if (!r) state.SkipWithError(r.error().c_str());
            benchmark::DoNotOptimize(r);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
void scene_parse(benchmark::State& s) { plain_parse(s, scene()); }
BENCHMARK(lessons_slice);
BENCHMARK(lessons_stream);
BENCHMARK(lessons_parse);
BENCHMARK(scene_value);
BENCHMARK(scene_parse);

}  // namespace

int main(int argc, char** argv) {
    // Takes the library's own flags out of argc and argv, and returns the times by registered
    // name.
    bench::Times times = bench::run_benchmarks(argc, argv);
    auto ratio = [&](const char* reader, const char* parse) {
        // A filtered run may lack either benchmark. Looking it up with [] would insert a zero and
        // print a meaningless ratio, so the line is left out. Both times must be in the same unit:
        // 8 against 10 prints 0.800.
        if (!times.count(reader) || !times.count(parse)) return;
        std::printf("ratio %-15s / %-14s = %.3f\n", reader, parse, times[reader] / times[parse]);
    };
    std::printf("\n%zu-byte page of 2000 lessons, %zu-byte board scene with 500 materials\n", lessons().size(),
                scene().size());
    // These strings must match the names registered with BENCHMARK; a renamed benchmark silently
    // loses its ratio line.
    ratio("lessons_slice", "lessons_parse");
    ratio("lessons_stream", "lessons_parse");
    ratio("scene_value", "scene_parse");
    benchmark::Shutdown();
    return 0;
}
