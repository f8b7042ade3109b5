// The classroom media check end to end: a teacher and a student process of the real
// executable on one stand-in (its media server included), meeting only through an
// empty barrier folder; this harness prepares the lesson and acts on the marker files
// (replacing the room once both wait for it, dismissing it once both are ready).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/stand_in.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The lines of the check: its success lines and progress lines, in order.
std::vector<std::string> check_lines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("CLASSROOM_", 0) == 0 || line.rfind("PERMISSION_STEP ", 0) == 0) lines.push_back(line);
    return lines;
}

struct Process {
    pid_t pid = -1;
    fs::path log;
    int code = -1;  // exit status once ended; -1 while running or when killed
    bool running() const { return pid > 0 && code == -1; }
};

class MediaPair : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("YALO_RTC_SECRET", "media-pair-secret", 1);
        service_ = std::make_unique<yalo::test::StandIn>();
        dir_ = fs::path(::testing::TempDir()) /
               ("media-pair-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "barrier");
    }
    void TearDown() override {
        for (Process* p : {&teacher_, &student_})
            if (p->running()) {
                kill(p->pid, SIGKILL);
                waitpid(p->pid, nullptr, 0);
            }
    }

    void prepare(const nlohmann::ordered_json& lesson) {
        auto reply = service_->call("POST", "_test/classroom/lesson", lesson);
        ASSERT_EQ(reply.status, 201) << reply.raw;
        ids_ = reply.body;
    }

    fs::path marker(const std::string& name, const char* role) const { return dir_ / (name + "-" + role); }

    // The environment both processes share, with this process's own environment under it.
    std::vector<std::string> environment(const char* role, const std::vector<std::string>& extra) const {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        const std::vector<std::string> ours = {
            "QT_QPA_PLATFORM=offscreen",
            std::string("YALO_MEDIA_ROLE=") + role,
            "YALO_CLASSROOM_URL=" + service_->url(),
            "YALO_MEDIA_TENANT=" + ids_["tenantId"].get<std::string>(),
            "YALO_MEDIA_LESSON=" + ids_["lessonId"].get<std::string>(),
            "YALO_MEDIA_COURSE=" + ids_["courseId"].get<std::string>(),
            "YALO_MEDIA_INK_BARRIER=" + (dir_ / "barrier").string(),
            "YALO_MEDIA_AUTO_JOIN_READY=" + (dir_ / "auto-join").string(),
        };
        env.insert(env.end(), ours.begin(), ours.end());
        for (const std::string& e : extra) env.push_back(e);
        return env;
    }

    Process start(const char* role, const std::vector<std::string>& extra) {
        Process p;
        p.log = dir_ / (std::string(role) + ".log");
        std::vector<std::string> env = environment(role, extra);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, p.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
        char program[] = YALO_EXECUTABLE;
        char flag[] = "--classroom-media-smoke";
        char* argv[] = {program, flag, nullptr};
        if (posix_spawn(&p.pid, program, &files, nullptr, argv, envp.data()) != 0) p.pid = -1;
        posix_spawn_file_actions_destroy(&files);
        return p;
    }

    static void reap(Process& p) {
        int status = 0;
        if (p.running() && waitpid(p.pid, &status, WNOHANG) == p.pid)
            p.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Runs both processes to their end, acting on the markers as a school's service
    // would: the room replaced once both wait for it, dismissed once both are ready.
    void run(const std::vector<std::string>& extra, std::chrono::seconds limit) {
        auto with_markers = [&](const char* role) {
            std::vector<std::string> env = extra;
            if (rotate_) env.push_back("YALO_MEDIA_ROTATE_READY=" + marker("rotate", role).string());
            if (dismiss_) env.push_back("YALO_MEDIA_DISMISS_READY=" + marker("dismiss", role).string());
            return env;
        };
        teacher_ = start("teacher", with_markers("teacher"));
        student_ = start("student", with_markers("student"));
        ASSERT_GT(teacher_.pid, 0);
        ASSERT_GT(student_.pid, 0);
        bool rotated = false, dismissed = false;
        const auto end = std::chrono::steady_clock::now() + limit;
        while ((teacher_.running() || student_.running()) && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(100ms);
            reap(teacher_);
            reap(student_);
            auto both = [&](const char* name) {
                return fs::exists(marker(name, "teacher")) && fs::exists(marker(name, "student"));
            };
            if (rotate_ && !rotated && both("rotate")) {
                auto r = service_->call("POST", "_test/classroom/rotate", {{"sessionId", ids_["sessionId"]}});
                ASSERT_EQ(r.status, 200) << r.raw;
                rotated = true;
            }
            if (dismiss_ && !dismissed && both("dismiss")) {
                auto r = service_->call("POST", "_test/classroom/dismiss", {{"sessionId", ids_["sessionId"]}});
                ASSERT_EQ(r.status, 200) << r.raw;
                dismissed = true;
            }
        }
        EXPECT_FALSE(teacher_.running() || student_.running()) << "still running after " << limit.count() << " s";
    }

    void expect_ended(const Process& p, const std::vector<std::string>& lines) {
        const std::string out = read_file(p.log);
        EXPECT_EQ(p.code, 0) << out;
        EXPECT_EQ(check_lines(out), lines) << out;
    }

    std::unique_ptr<yalo::test::StandIn> service_;
    fs::path dir_;
    nlohmann::ordered_json ids_;
    bool rotate_ = false, dismiss_ = false;
    Process teacher_, student_;
};

const std::string AUTO_JOIN = "CLASSROOM_AUTO_JOIN_OK before_peer=true capture=false";
const std::string MEDIA_OK =
    "CLASSROOM_MEDIA_OK server_grant=true native_audio_video=true capture=false exit_callback=true";

const std::string ROTATE = "CLASSROOM_ROTATE_OK new_room=true remote_frames=true old_room_dismissed=true";

const std::string DISMISS = "CLASSROOM_DISMISS_OK server_callback_reason=2 capture=false";

const std::string LIVE_VIDEO =
    "CLASSROOM_LIVE_VIDEO_OK immediate_insert=true shared_transform=true student_readonly=true attached_ink=true "
    "cascade_delete=true restored=true shared_texture=true delete_keeps_call=true capture=false";

// The permission check leaves the teacher's microphone muted for good, so the room
// rotation, which needs audio both ways, has a pair of its own. The live video check
// follows on the empty board, with the student's camera back on.
TEST_F(MediaPair, PermissionThenDismissal) {
    prepare({{"session", true}});
    dismiss_ = true;
    run({"YALO_MEDIA_PERMISSION=", "YALO_MEDIA_LIVE_VIDEO="}, 300s);
    const std::string permission =
        "CLASSROOM_MEDIA_PERMISSION_OK revoke_audio_video=true disabled_controls=true explicit_reenable=true "
        "local_mute_preserved=true actual_frames=true capture=false";
    expect_ended(teacher_, {AUTO_JOIN,
                            "PERMISSION_STEP 0 field=audio allowed=false before_audio=true before_video=true epoch=1",
                            "PERMISSION_STEP 1 field=video allowed=false before_audio=false before_video=true epoch=2",
                            "PERMISSION_STEP 2 field=audio allowed=true before_audio=false before_video=false epoch=3",
                            "PERMISSION_STEP 4 field=video allowed=true before_audio=true before_video=false epoch=4",
                            permission, LIVE_VIDEO, DISMISS, MEDIA_OK});
    expect_ended(student_, {permission, LIVE_VIDEO, DISMISS, MEDIA_OK});
}

// The rotation check has no meeting point of its own: the side that passes first stays
// in the call until both are ready for the dismissal, so the other still gets media.
TEST_F(MediaPair, RotationThenDismissal) {
    prepare({{"session", true}});
    rotate_ = dismiss_ = true;
    run({}, 180s);
    expect_ended(teacher_, {AUTO_JOIN, ROTATE, DISMISS, MEDIA_OK});
    expect_ended(student_, {ROTATE, DISMISS, MEDIA_OK});
}

// Grants of 270 s: four renewals, 60 s apart, come before the first grant runs out; the
// check watches the media until 15 s past that, hangs up, rejoins, and each side leaves.
TEST_F(MediaPair, RenewalThenOwnLeave) {
    prepare({{"session", true}});
    ASSERT_EQ(service_->call("POST", "_test/config", {{"grantSeconds", 270}}).status, 200);
    run({"YALO_MEDIA_RENEWAL="}, 420s);
    const std::string renewal =
        "CLASSROOM_MEDIA_RENEWAL_OK original_expiry_passed=true sdk_updates=true continuous_audio_video=true "
        "fresh_rejoin=true capture=false";
    expect_ended(teacher_, {AUTO_JOIN, renewal, MEDIA_OK});
    expect_ended(student_, {renewal, MEDIA_OK});
}

const std::string INK_LIVE =
    "CLASSROOM_INK_LIVE_OK rtc_packets=true painted_before_mouse_up=true both_roles=true durable_handoff=true";

// A lesson whose board holds one PDF of three pages, never under reading control:
// reading passes to the teacher and on to the student, then both draw live ink on the
// board (the strokes land on the PDF), and each side leaves on its own.
TEST_F(MediaPair, PdfLessonLiveViewAndInkThenOwnLeave) {
    prepare({{"session", true}, {"pdfPages", 3}});
    run({"YALO_MEDIA_PDF_VIEW=", "YALO_MEDIA_INK_TEST="}, 240s);
    const std::string pdf_view =
        "CLASSROOM_PDF_VIEW_LIVE_OK both_directions=true render_before_commit=true durable_handoff=true capture=false";
    expect_ended(teacher_, {AUTO_JOIN, pdf_view, INK_LIVE, MEDIA_OK});
    expect_ended(student_, {pdf_view, INK_LIVE, MEDIA_OK});
}

// The same PDF lesson with ink on its pages: both sides leave strokes open on the PDF
// while the teacher turns its page, then the student draws while the teacher drags the
// PDF, deletes it and revokes the student's board writing. It has a pair of its own:
// the live PDF view check leaves the student leading the PDF's shared reading, whose
// view then decides the page the strokes land on and takes the teacher's page turns,
// while this check needs the PDF on its class page.
TEST_F(MediaPair, PdfLessonInkOnPagesThenOwnLeave) {
    prepare({{"session", true}, {"pdfPages", 3}});
    run({"YALO_MEDIA_INK_TEST=", "YALO_MEDIA_INK_PDF="}, 240s);
    const std::string ink_pdf =
        "CLASSROOM_INK_PDF_OK attached_preview=true page_turn_while_drawing=true stable_page=true restored=true "
        "move_while_drawing=true delete_cancels=true revoke_cancels=true";
    expect_ended(teacher_, {AUTO_JOIN, ink_pdf, INK_LIVE, MEDIA_OK});
    expect_ended(student_, {ink_pdf, INK_LIVE, MEDIA_OK});
}

}  // namespace
