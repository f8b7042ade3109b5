// "--product-ui-smoke" through the real executable, one configuration per test, each
// on a fresh stand-in: exit status 0 and the configuration's lines in order.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/wait.h>

#include "core/uuid.hpp"
#include "pdf/pdf.hpp"
#include "support/stand_in.hpp"

namespace {

struct CheckRun {
    // Stays -1 if the pipe cannot be opened or the command does not exit normally, which no real
    // exit status (0 to 255) can be mistaken for.
    int code = -1;
    std::string err;
};

// Standard error of the run (standard output is left out).
CheckRun run_check() {
    CheckRun r;
    // The order of the redirections matters: standard error is first pointed at the pipe, then
    // standard output alone goes to /dev/null. The other way round both would be discarded. The
    // child inherits the environment that the tests set beforehand.
    const std::string command = std::string(YALO_EXECUTABLE) + " --product-ui-smoke 2>&1 1>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return r;
    std::array<char, 4096> buffer;
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) r.err.append(buffer.data(), n);
    // Waits for the command to end, so whatever the caller inspects afterwards is what the
    // finished run left behind.
    const int status = pclose(pipe);
    // WEXITSTATUS has a meaning only after a normal exit.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Maps the first word of a line to the whole line expected, so read_lines can recognise a line by
// name and then compare its full text. The map is built on the first call and shared by reference
// afterwards.
const std::map<std::string, std::string>& success_lines() {
    static const std::map<std::string, std::string> lines = {
        {"CLASSROOM_CHROME_OK", "CLASSROOM_CHROME_OK members=true chat=true close=true"},
        {"CLOUD_BOARD_REJOIN_OK", "CLOUD_BOARD_REJOIN_OK new_entity=true saved_placement=true"},
        {"LAYOUT_HISTORY_UI_OK",
         "LAYOUT_HISTORY_UI_OK board_event=true move=true resize=true repeat_undo_redo=true peer_converged=true"},
        {"LAYOUT_FRONT_UI_OK",
         "LAYOUT_FRONT_UI_OK two_objects=true one_commit=true unchanged_neighbour=true repeat_undo_redo=true"},
        {"LAYOUT_FRONT_UI_OK",
         "LAYOUT_FRONT_UI_OK two_objects=true one_commit=true unchanged_neighbour=true repeat_undo_redo=true"},
        {"MATERIAL_PERMISSION_UI_OK",
         "MATERIAL_PERMISSION_UI_OK student_immediate_drag=true resize=true shared_state=true "
         "revoke_during_drag=true no_replay=true"},
        {"INK_HISTORY_UI_OK",
         "INK_HISTORY_UI_OK create=true resize=true delete=true undo_redo=true stable_identity=true peer_bitmap=true"},
        {"INK_UI_OK", "INK_UI_OK immediate=true teacher_student=true ownership=true resize=true revoke=true"},
        {"PDF_BOARD_UI_OK",
         "PDF_BOARD_UI_OK upload=true native_render=true local_page_immediate=true teacher_student_page_sync=true "
         "independent_instances=true restored_page=true local_reading=true detached_teacher_updates=true "
         "return_follow=true"},
        {"VIDEO_BOARD_UI_OK",
         "VIDEO_BOARD_UI_OK upload=true preview=true native_frames=true play=true seek=true pause=true "
         "shared_clock=true annotations=true restore=true release=true"},
        {"WEB_BOARD_UI_OK",
         "WEB_BOARD_UI_OK saved_link=true preparation=true native_snapshot=true isolated_interaction=true "
         "restored_reference=true released=true"},
        {"CLOUD_BOARD_UI_OK",
         "CLOUD_BOARD_UI_OK teacher_student=true image_hydration=true immediate_drag=true resize=true remove=true "
         "tombstone_undo=true texture_release=true"},
        {"MEMBERS_UI_OK",
         "MEMBERS_UI_OK course_roster=true remove=true restore=true classroom_revoked=true invitation=true "
         "actual_render=true"},
        {"PRODUCT_UI_SMOKE_OK",
         "PRODUCT_UI_SMOKE_OK actual_service=true actual_render=true chinese_ime=true create_course=true routes=20 "
         "classroom=true material_upload=true preparation=true image_preview=true"},
    };
    return lines;
}

struct Lines {
    std::vector<std::string> success;  // names, in order
    std::vector<std::string> wrong;    // a known name with another text
    // The text after the step name, kept as strings in the order printed, so a step that is
    // skipped, repeated or out of turn shows up in the comparison.
    std::vector<std::string> routes, phases;
    int ink_steps = 0;
};

// Sorts the lines by their first word alone. Lines with any other first word are passed over, so
// the program may log freely in between.
Lines read_lines(const std::string& err) {
    Lines l;
    std::size_t at = 0;
    while (at < err.size()) {
        std::size_t end = err.find('\n', at);
        // A last line without a newline runs to the end of the text; `at` then lands beyond it and
        // the loop stops.
        if (end == std::string::npos) end = err.size();
        const std::string line = err.substr(at, end - at);
        at = end + 1;
        // Without a space find gives npos, and the whole line becomes the name.
        const std::string name = line.substr(0, line.find(' '));
        if (auto known = success_lines().find(name); known != success_lines().end()) {
            // Recorded even if the text is wrong, so that a changed flag is reported as a wrong
            // text and not also as a missing line.
            l.success.push_back(name);
            if (line != known->second) l.wrong.push_back(line);
        } else if (name == "PRODUCT_UI_STEP_OK") {
            // Skips the name and one space: "PRODUCT_UI_STEP_OK 7" leaves "7".
            l.routes.push_back(line.substr(name.size() + 1));
        } else if (name == "CLOUD_BOARD_UI_STEP_OK") {
            l.phases.push_back(line.substr(name.size() + 1));
        } else if (name == "INK_HISTORY_STEP_OK") {
            // Only the number of these steps is compared, not what they say.
            ++l.ink_steps;
        }
    }
    return l;
}

// Turns a list such as {0, 10} into {"0", "10"}, the form in which read_lines keeps the step
// numbers.
std::vector<std::string> numbers(std::initializer_list<int> list) {
    std::vector<std::string> out;
    for (int n : list) out.push_back(std::to_string(n));
    return out;
}

struct Configuration {
    const char* name;
    const char* variable;  // nullptr: the default list
    // In the order they run, which is not numeric: the default list has 10 between 1 and 2.
    std::vector<std::string> phases;
    std::vector<std::string> success;
    int ink_steps;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Configuration. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const Configuration& c, std::ostream* os) { *os << c.name; }

// Takes the list by value, so the shared DEFAULT_LINES is left alone. The line goes in before the
// first match; if `before` is absent, find gives end() and the line is appended.
std::vector<std::string> with_line_before(std::vector<std::string> lines, const char* before, const char* line) {
    lines.insert(std::find(lines.begin(), lines.end(), before), line);
    return lines;
}

// Puts a material's own line straight before CLOUD_BOARD_UI_OK; with the default list, that is
// just after CLOUD_BOARD_REJOIN_OK.
std::vector<std::string> with_board_line(std::vector<std::string> lines, const char* board_line) {
    return with_line_before(std::move(lines), "CLOUD_BOARD_UI_OK", board_line);
}

// The comparison is exact, so a name that stands here twice has to be printed twice.
const std::vector<std::string> DEFAULT_LINES = {
    "CLASSROOM_CHROME_OK", "INK_HISTORY_UI_OK", "INK_HISTORY_UI_OK", "INK_UI_OK", "LAYOUT_HISTORY_UI_OK",
    "LAYOUT_HISTORY_UI_OK", "MATERIAL_PERMISSION_UI_OK", "CLOUD_BOARD_REJOIN_OK", "CLOUD_BOARD_UI_OK",
    "MEMBERS_UI_OK", "PRODUCT_UI_SMOKE_OK"};

class ProductCheck : public ::testing::TestWithParam<Configuration> {};

TEST_P(ProductCheck, RunsToItsLastLine) {
    const Configuration& c = GetParam();
    yalo::test::StandIn service;
    setenv("YALO_CLASSROOM_URL", service.url().c_str(), 1);
    // A variable set for an earlier configuration would still be there in this process; all three
    // are cleared so that at most one is in force.
    for (const char* v : {"YALO_WEB_SCENE_TEST", "YALO_VIDEO_SCENE_TEST", "YALO_PDF_SCENE_TEST"}) unsetenv(v);
    if (c.variable) setenv(c.variable, "1", 1);
    // The uploaded material: a picture or the 10 s test video; the web list saves a
    // link instead.
    std::string fixture = std::string(YALO_SOURCE_DIR) + "/assets/logo/quenbrook.png";
    // The random part keeps runs apart, also when several test processes share the temporary
    // folder.
    const auto dir = std::filesystem::path(::testing::TempDir()) / ("product-check-" + core::Uuid::random().to_string());
    std::filesystem::create_directories(dir);
    if (std::string(c.name) == "video") {
        fixture = std::string(YALO_SOURCE_DIR) + "/assets/video-test.mp4";
    } else if (std::string(c.name) == "pdf") {
        // The built-in four-page test document.
        fixture = (dir / "lesson.pdf").string();
        const auto& bytes = pdf::test_document_bytes();
        // The stream is a temporary: it is closed, and the file complete, at the end of this
        // statement, well before the program opens it.
        std::ofstream(fixture, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    setenv("YALO_MATERIAL_FIXTURE", fixture.c_str(), 1);
    setenv("LOCALAPPDATA", dir.c_str(), 1);
    // A temporary folder of the run's own, to see what the run leaves in it.
    const auto temporary = dir / "tmp";
    std::filesystem::create_directories(temporary);
    const char* outer = std::getenv("TMPDIR");
    // Copied at once, because the pointer from getenv may no longer be valid after the setenv
    // below.
    const std::string outer_temporary = outer ? outer : "";
    setenv("TMPDIR", temporary.c_str(), 1);

    const CheckRun r = run_check();
    // Put back directly after the run, since the folder it names is deleted further down.
    if (outer_temporary.empty()) unsetenv("TMPDIR");
    else setenv("TMPDIR", outer_temporary.c_str(), 1);
    std::vector<std::string> left;
    // Has to come after the run has ended and before the folder is removed.
    for (const auto& entry : std::filesystem::directory_iterator(temporary)) {
        const std::string name = entry.path().filename().string();
        // rfind from position 0 matches only at the start of the name. Anything else left in the
        // folder is ignored.
        if (name.rfind("YaloWeb-", 0) == 0 || name.rfind("yalo-", 0) == 0) left.push_back(name);
    }
    EXPECT_EQ(left, std::vector<std::string>{}) << "web profiles and caches are removed by the time the run ends";
    std::filesystem::remove_all(dir);
    EXPECT_EQ(r.code, 0) << r.err;
    const Lines l = read_lines(r.err);
    // Compares the whole list, so a missing, additional or reordered line fails.
    EXPECT_EQ(l.success, c.success) << r.err;
    // The text after << is evaluated only when the check fails, and then there is a first element.
    EXPECT_TRUE(l.wrong.empty()) << l.wrong.front();
    std::vector<std::string> routes;
    // The routes 0 to 19 in turn, the same twenty that the final line reports as routes=20.
    for (int i = 0; i < 20; ++i) routes.push_back(std::to_string(i));
    EXPECT_EQ(l.routes, routes);
    EXPECT_EQ(l.phases, c.phases);
    EXPECT_EQ(l.ink_steps, c.ink_steps);
}

// The default list against `service`, with the picture as material and a fresh data
// folder, which the caller removes.
std::filesystem::path default_run_environment(const yalo::test::StandIn& service) {
    setenv("YALO_CLASSROOM_URL", service.url().c_str(), 1);
    // Clears what a ProductCheck configuration may have left set, so the run takes the default
    // list.
    for (const char* v : {"YALO_WEB_SCENE_TEST", "YALO_VIDEO_SCENE_TEST", "YALO_PDF_SCENE_TEST"}) unsetenv(v);
    setenv("YALO_MATERIAL_FIXTURE", (std::string(YALO_SOURCE_DIR) + "/assets/logo/quenbrook.png").c_str(), 1);
    const auto dir = std::filesystem::path(::testing::TempDir()) / ("product-check-" + core::Uuid::random().to_string());
    std::filesystem::create_directories(dir);
    setenv("LOCALAPPDATA", dir.c_str(), 1);
    return dir;
}

// A looser check than in ProductCheck: a clean exit and the closing line in last place, without
// comparing the lines before it.
void expect_whole_run(const CheckRun& r) {
    EXPECT_EQ(r.code, 0) << r.err;
    const Lines l = read_lines(r.err);
    // Returns from this helper only, before back() is used on an empty list.
    ASSERT_FALSE(l.success.empty()) << r.err;
    EXPECT_EQ(l.success.back(), "PRODUCT_UI_SMOKE_OK") << r.err;
}

TEST(ProductCheckAgain, ASecondRunUsesItsOwnCourseAndLessonNotAnEarlierRunsOfTheSameTitle) {
    // The second run finds the first run's course and lesson under the same titles;
    // taking those would remove the student from the first run's course, not from the
    // course that this run's roster watches.
    yalo::test::StandIn service;
    const auto dir = default_run_environment(service);
    // Both runs share the service and the data folder, so the second one meets everything that the
    // first one stored.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        expect_whole_run(run_check());
    }
    std::filesystem::remove_all(dir);
}

TEST(ProductCheckSlowService, TheBoardPhasesWaitForALateListOfPreparationsAndForALatePin) {
    // The classroom lists the course's preparations, and pins one, in the background:
    // with either answer late (as on a loaded machine, or instrumented), the first phase
    // must not look for the list, nor the second for the pinned items, before they came.
    for (const char* late : {"preparations?courseId=", "/publish"}) {
        SCOPED_TRACE(late);
        // A new service for each delay, so the first rule is not still active while the second is
        // tested.
        yalo::test::StandIn service;
        const auto dir = default_run_environment(service);
        // The rule is posted before the program starts, so that the first matching request is
        // already delayed. If it is not accepted the test stops, because a run without the delay
        // would prove nothing.
        const auto fault = service.call(
            "POST", "_test/faults", {{"match", late}, {"mode", "delay"}, {"seconds", 2}, {"times", 50}});
        ASSERT_EQ(fault.status, 200) << fault.raw;
        expect_whole_run(run_check());
        std::filesystem::remove_all(dir);
    }
}

// The pdf list is built by two insertions: LAYOUT_FRONT_UI_OK before CLOUD_BOARD_REJOIN_OK, then
// PDF_BOARD_UI_OK before CLOUD_BOARD_UI_OK. The web list is written out because it has no ink
// lines, hence 0 ink steps, and LAYOUT_HISTORY_UI_OK only once. The function at the end makes the
// configuration's name part of the test name, so names must be unique and contain only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Configurations, ProductCheck,
    ::testing::Values(
        Configuration{"default", nullptr, numbers({0, 1, 10, 2, 3, 4, 5}), DEFAULT_LINES, 20},
        Configuration{"video", "YALO_VIDEO_SCENE_TEST", numbers({0, 1, 10, 2, 3, 13, 14, 15, 4, 5}),
                      with_board_line(DEFAULT_LINES, "VIDEO_BOARD_UI_OK"), 20},
        Configuration{"pdf", "YALO_PDF_SCENE_TEST",
                      numbers({0, 1, 10, 2, 3, 19, 20, 21, 8, 9, 22, 23, 24, 25, 26, 27, 28, 30, 29, 4, 5}),
                      with_board_line(with_line_before(DEFAULT_LINES, "CLOUD_BOARD_REJOIN_OK", "LAYOUT_FRONT_UI_OK"),
                                      "PDF_BOARD_UI_OK"),
                      20},
        Configuration{"web", "YALO_WEB_SCENE_TEST", numbers({0, 1, 2, 3, 16, 17, 18, 4, 5}),
                      {"CLASSROOM_CHROME_OK", "LAYOUT_HISTORY_UI_OK", "CLOUD_BOARD_REJOIN_OK", "WEB_BOARD_UI_OK",
                       "CLOUD_BOARD_UI_OK", "MEMBERS_UI_OK", "PRODUCT_UI_SMOKE_OK"},
                      0}),
    [](const ::testing::TestParamInfo<Configuration>& info) { return std::string(info.param.name); });

}  // namespace
