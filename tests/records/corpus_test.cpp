// Replays the fuzz corpus (seeds and kept crash inputs) through the fuzz targets'
// checks, so that an input that once broke a reader keeps being tested.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../../fuzz/targets.hpp"

namespace fuzz {
// Reports a broken check as a non-fatal failure: control goes back to the caller, so one bad input
// does not stop the replay of the files after it.
void check_failed(const char* what, std::string_view input) {
    // The quoted input is cut to its first 400 bytes to keep the log readable. Starting at 0,
    // substr cannot throw, so a shorter or empty input is printed whole.
    ADD_FAILURE() << "record invariant broken: " << what << "\ninput: " << input.substr(0, 400);
}
}  // namespace fuzz

namespace {

TEST(FuzzCorpus, ReplaysEveryFile) {
    namespace fs = std::filesystem;
    const fs::path root = fs::path(YALO_SOURCE_DIR) / "fuzz" / "corpus";
    std::size_t files = 0;
    for (const auto& target : fuzz::targets) {
        const fs::path dir = root / target.name;
        // This has to be fatal: the directory iterator below throws when the folder does not
        // exist.
        ASSERT_TRUE(fs::is_directory(dir)) << dir;
        std::size_t here = 0;
        for (const auto& entry : fs::directory_iterator(dir)) {
            // Subfolders are skipped, not descended into, so an input counts only when it lies
            // directly in its target's folder.
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream bytes;
            // An empty file sets the fail bit on the string stream, but str() still gives "", so
            // the target is run on empty input.
            bytes << in.rdbuf();
            // Adds the file's path to failures raised inside run, since check_failed is given only
            // the input and not where it came from.
            SCOPED_TRACE(entry.path().string());
            target.run(bytes.str());
            ++here;
        }
        // Without this an emptied folder would pass unnoticed. It is non-fatal, so the remaining
        // targets are still replayed.
        EXPECT_GT(here, 0u) << "no seeds for " << target.name;
        files += here;
    }
    // Catches an empty target table, for which the loop body and its checks would not run at all.
    EXPECT_GT(files, 0u);
}

// Every seed is a valid document for at least one reader of its family.
TEST(FuzzCorpus, SeedsRead) {
    namespace fs = std::filesystem;
    namespace cj = core::json;
    // Picks the readers by target name and tells whether at least one accepts the text. A branch
    // is needed for each target that has seeds.
    auto read = [](const std::string& name, const std::string& t) -> bool {
        // The results are computed before the call, so every listed reader runs even when the
        // first one succeeds.
        auto any = [&](auto... ok) { return (ok || ...); };
        // With exceptions off, bad syntax gives a discarded value instead of a throw. Only the
        // board and file_lists branches use v; the others read the text itself.
        cj::Json v = cj::Json::parse(t, nullptr, false);
        if (name == "board")
            return any(model::Placement::from_json(v).has_value(), model::Head::from_json(v).has_value(),
                       model::Material::from_json(v).has_value(), model::Snapshot::from_json(v).has_value(),
                       model::Playback::from_json(v).has_value(), model::Point::from_json(v).has_value(),
                       cj::list_from_json<model::Point>(v).has_value(),
                       cj::list_from_json<model::Head>(v).has_value());
        if (name == "reading")
            return any(cj::from_slice<model::State>(t).has_value(), cj::from_slice<model::Anchor>(t).has_value(),
                       cj::from_slice<model::Controller>(t).has_value());
        if (name == "source")
            return any(cj::from_slice<model::Source>(t).has_value(), cj::from_slice<control::Item>(t).has_value());
        if (name == "roster")
            return any(cj::from_slice<control::CourseMember>(t).has_value(),
                       cj::from_slice<control::Page<control::CourseMember>>(t).has_value());
        if (name == "account")
            return any(cj::from_slice<control::Account>(t).has_value(), cj::from_slice<control::Invitation>(t).has_value(),
                       cj::from_slice<control::Published>(t).has_value());
        if (name == "course")
            return any(cj::from_slice<control::Page<control::Course>>(t).has_value(),
                       cj::from_slice<control::Page<control::Lesson>>(t).has_value(),
                       cj::from_slice<control::Course>(t).has_value(), cj::from_slice<control::Lesson>(t).has_value());
        if (name == "grant") return cj::from_slice<control::Grant>(t).has_value();
        if (name == "asset")
            return any(cj::from_slice<control::Page<control::Asset>>(t).has_value(),
                       cj::from_slice<control::Upload>(t).has_value(),
                       cj::from_slice<control::Page<cj::Json>>(t).has_value());
        if (name == "preparation")
            return any(cj::from_slice<control::Preparation>(t).has_value(),
                       cj::from_slice<control::Page<control::Summary>>(t).has_value());
        if (name == "file_lists")
            return any(control::read_pdf_page_ids(v).has_value(),
                       control::materials::read_headers(v, "requiredHeaders").has_value(),
                       control::materials::read_headers(v, "headers").has_value());
        if (name == "media_answer") return rtc::janus::read_events(t).has_value();
        if (name == "pdf_request") {
            const auto read = fuzz::read_pdf_requests(t, t.size() + 1);
            // A seed that reads without error but yields no request does not count as read.
            return !read.error && !read.requests.empty();
        }
        // An unknown target name ends here, so a new target with a seed fails this test until it
        // gets a branch above.
        return false;
    };
    const fs::path root = fs::path(YALO_SOURCE_DIR) / "fuzz" / "corpus";
    for (const auto& target : fuzz::targets) {
        for (const auto& entry : fs::directory_iterator(root / target.name)) {
            // rfind from position 0 can match only at the start, so this is a prefix test:
            // "seed-a" is read, "old-seed-a" is skipped. Other corpus files may be invalid
            // documents and are left to the replay test.
            if (entry.path().filename().string().rfind("seed-", 0) != 0) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream bytes;
            bytes << in.rdbuf();
            EXPECT_TRUE(read(target.name, bytes.str())) << entry.path();
        }
    }
}

}  // namespace
