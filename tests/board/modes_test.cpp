// The board self-test modes, run as the real executable offscreen: exit code 0 and the
// success lines exactly.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs the built executable once per self-test flag through the shell and judges it by its exit
// code and by what it writes to standard error. run_mode returns both in a ModeRun, matching picks
// the success lines out of anything else that was logged, and joined turns the captured lines into
// the message of a failed assertion. The tests check the exit code first, then the number of
// success lines, and only then index into them.
struct ModeRun {
    int code = -1;
    std::vector<std::string> lines;
};

ModeRun run_mode(const std::string& flag) {
    std::string err = ::testing::TempDir() + "board-mode" + flag + ".err";
    // The paths stand in single quotes so that spaces in them survive the shell. The file name
    // contains the flag, so two modes do not overwrite each other's output.
    std::string command = "QT_QPA_PLATFORM=offscreen '" + std::string(YALO_EXECUTABLE) + "' " + flag + " 2>'" + err + "' >/dev/null";
    ModeRun run;
    int status = std::system(command.c_str());
    // WEXITSTATUS has a meaning only after a normal exit. Anything else becomes -1, which no exit
    // code from 0 to 255 can equal.
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(err);
    for (std::string line; std::getline(in, line);) run.lines.push_back(line);
    return run;
}

std::string joined(const ModeRun& r) {
    std::ostringstream out;
    for (const auto& l : r.lines) out << l << "\n";
    return out.str();
}

// The lines that match, in order.
std::vector<std::string> matching(const ModeRun& r, const std::regex& re) {
    std::vector<std::string> out;
    // regex_match must cover the whole line, which is why the callers' patterns end in " .*".
    for (const auto& l : r.lines)
        if (std::regex_match(l, re)) out.push_back(l);
    return out;
}

}  // namespace

TEST(BoardModes, SceneSmokePrintsItsFourLinesInOrder) {
    ModeRun r = run_mode("--scene-smoke");
    ASSERT_EQ(r.code, 0) << joined(r);
    auto lines = matching(r, std::regex("(SCENE_SMOKE_OK|SCENE_IMPORT_OK|FIT_CONTENT_OK|PDF_READING_UI_OK) .*"));
    // ASSERT ends the test here on a wrong count; lines[0] to lines[3] below would otherwise read
    // past the end.
    ASSERT_EQ(lines.size(), 4u) << joined(r);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("SCENE_SMOKE_OK objects=106 pdf_paints=[0-9]+ ink_bitmap_paints=[0-9]+ "
                                                      "stable_ids=true independent_pages=true delete_undo=true "
                                                      "no_implicit_rtc=true")))
        << lines[0];
    EXPECT_EQ(lines[1], "SCENE_IMPORT_OK unicode_pdf=true retry_preserves_ink=true png=true");
    EXPECT_EQ(lines[2], "FIT_CONTENT_OK local_view_only=true");
    EXPECT_EQ(lines[3],
              "PDF_READING_UI_OK continuous_pages=true placement_unchanged=true classroom_page_unchanged=true "
              "ink_page_bound=true reset_follow=true");
}

TEST(BoardModes, VideoObjectSmokePrintsItsLine) {
    ModeRun r = run_mode("--video-object-smoke");
    ASSERT_EQ(r.code, 0) << joined(r);
    auto lines = matching(r, std::regex("VIDEO_OBJECT_SMOKE_OK .*"));
    ASSERT_EQ(lines.size(), 1u) << joined(r);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m,
                                 std::regex("VIDEO_OBJECT_SMOKE_OK paints=([0-9]+) independent_instances=true "
                                            "paused_frame=true seek=true annotations=true delete_releases=true "
                                            "undo_restores_paused=true pause_all=true pending_load_release=true")))
        << lines[0];
    // The bound is strict: 20 paints fail and 21 pass.
    EXPECT_GT(std::stoull(m[1].str()), 20u);
}
