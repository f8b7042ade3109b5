// "--scene-rtc-smoke" as two processes on the call stack: the client and a test peer
// that sends the generated picture and tone into the same room.
#include <gtest/gtest.h>

#include "support/test_credentials.hpp"
#include "support/command_lines.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "core/uuid.hpp"

namespace {

// Plays a call between two processes through a local service and checks the client's success
// lines. The test starts the service, reads its address from its output, starts the peer in a
// fresh room and runs the client only once the peer reports being in that room. Child owns a
// helper process and the pipe from its output, and stops the process when the test ends, the peer
// before the service it uses. The same secret goes to the service and into both credential files,
// so the two sides agree.
constexpr const char* SECRET = "board-call-test-secret";

// A child process whose standard output the test reads line by line.
class Child {
public:
    Child(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env) {
        int out[2];
        // Without a pipe nothing is started: pid_ stays -1 and in_ stays null, and both the
        // destructor and wait_for check for that.
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
            std::vector<char*> argv;
            // argv only points into the strings of args, which stay alive until execv replaces the
            // process.
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Reached only when execv fails. _exit skips the exit handlers and buffered output
            // that fork copied from the test process.
            _exit(127);
        }
        // The parent must give up its write end, or the pipe would never report its end after the
        // child exits and wait_for would block forever.
        close(out[1]);
        in_ = fdopen(out[0], "r");
    }
    ~Child() {
        // The check also covers a failed fork: kill with -1 would signal every process the user
        // may signal.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (in_) std::fclose(in_);
    }
    // The next line that contains `needle` (blocking); empty at the end of the output.
    std::string wait_for(const std::string& needle) {
        char line[512];
        // Lines passed over are consumed, so a later call cannot find them again.
        while (in_ && std::fgets(line, sizeof line, in_)) {
            std::string text(line);
            if (text.find(needle) != std::string::npos) return text;
        }
        return {};
    }

private:
    pid_t pid_ = -1;
    FILE* in_ = nullptr;
};

std::string write_env(const std::string& user) { return test_support::write_test_credentials("board-call-", user, SECRET); }

}  // namespace

TEST(BoardModes, SceneRtcSmokeWithATestPeer) {
    // The stand-in service with its media server; it trades the test signatures for media server tokens.
    Child service({"/usr/bin/python3", std::string(YALO_SOURCE_DIR) + "/tools/classroom-service/run", "--port", "0",
                   "--test-endpoints"},
                  {{"YALO_RTC_SECRET", SECRET}});
    // Port 0 leaves the choice of a free port open, so the address is known only from this output.
    std::string announce = service.wait_for("http://");
    auto at = announce.find("http://");
    ASSERT_NE(at, std::string::npos) << "the stand-in service did not start";
    std::string url = announce.substr(at, announce.find_first_of("\r\n", at) - at);
    // Eight random hex digits keep runs on the same machine out of each other's room.
    const std::string room = "board-" + core::Uuid::random().to_string().substr(0, 8);

    Child peer({YALO_BOARD_TEST_PEER, room},
               {{"YALO_TRTC_ENV", write_env("board-peer")}, {"YALO_RTC_SERVICE_URL", url}});
    ASSERT_NE(peer.wait_for("PEER_IN_ROOM"), "") << "the test peer did not enter the room";

    std::string err = ::testing::TempDir() + "board-call-client.err";
    std::string command = "QT_QPA_PLATFORM=offscreen YALO_TRTC_ENV='" + write_env("board-client") +
                          "' YALO_RTC_SERVICE_URL='" + url + "' YALO_RTC_TEST_ROOM='" + room + "' '" + YALO_EXECUTABLE +
                          "' --scene-rtc-smoke 2>'" + err + "' >/dev/null";
    auto [status, all, lines] = test_support::run_collecting(command, err, {"LIVE_OBJECTS_OK", "SCENE_RTC_SMOKE_OK"});
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << all;
    ASSERT_EQ(lines.size(), 2u) << all;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m,
                                 std::regex("LIVE_OBJECTS_OK frames=([0-9]+) video_paints=([0-9]+) duplicate_views=true "
                                            "movie_concurrent=true delete_all_keeps_call=true "
                                            "decoded_audio_frames=([0-9]+)")))
        << lines[0];
    EXPECT_GE(std::stoull(m[2].str()), 20u);
    EXPECT_GT(std::stoull(m[3].str()), 0u);
    EXPECT_EQ(lines[1], "SCENE_RTC_SMOKE_OK exit_seen=true frames_cleared=true");
}
