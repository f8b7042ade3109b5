// Runs the real executable to check the order in which the process entry tests its modes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/wait_scale.hpp"

extern char** environ;

namespace {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

struct Outcome {
    int exit_code = -1;
    std::string err;
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the executable with `args` and the environment changed by `env` (an empty
// value unsets the variable); stops it after 60 s (scaled for the instrumented builds).
Outcome run_exe(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                const fs::path& scratch) {
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        if (!env.contains(name)) envs.push_back(entry);
    }
    for (auto& [k, v] : env)
        if (!v.empty()) envs.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::string> argv_text{YALO_EXECUTABLE};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    const fs::path err_path = scratch / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return {};

    Outcome out;
    auto deadline = std::chrono::steady_clock::now() + yalo::test::scaled_wait(std::chrono::seconds(60));
    int status = 0;
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (WIFEXITED(status)) out.exit_code = WEXITSTATUS(status);
    out.err = slurp(err_path);
    return out;
}

// The events of every log file under a LOCALAPPDATA folder.
std::vector<Json> records_under(const fs::path& root) {
    std::vector<Json> out;
    const fs::path logs = root / "Yalo Classroom" / "Logs";
    if (!fs::exists(logs)) return out;
    for (auto& entry : fs::directory_iterator(logs)) {
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
    }
    return out;
}

class EntryTest : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/yalo-entry-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        fs::create_directories(dir_ / "appdata");
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path appdata() const { return dir_ / "appdata"; }
    fs::path dir_;
};

TEST_F(EntryTest, UpdateSelfTestComesFirstAndWritesNothing) {
    // A PDF cache file that an ended run left behind: an ordinary start deletes it, the
    // update self-test leaves it.
    const fs::path pdfs = appdata() / "Yalo Classroom" / "PDF";
    fs::create_directories(pdfs);
    const fs::path stale = pdfs / "yalo-shared-pdf-Ab12Cd";
    std::ofstream(stale) << "left behind";
    // An address off the loopback: the update self-test answers 2 at once.
    auto out = run_exe({"--control-smoke", "--studio", "--windows-runtime-smoke", "--windows-update-smoke"},
                       {{"LOCALAPPDATA", appdata().string()},
                        {"YALO_UPDATE_TEST_URL", "https://updates.invalid/appcast.xml"},
                        {"YALO_UPDATE_TEST_PUBLIC_KEY", ""}},
                       dir_);
    EXPECT_EQ(out.exit_code, 2);
    EXPECT_EQ(out.err, "");
    EXPECT_TRUE(records_under(appdata()).empty());
    EXPECT_TRUE(fs::exists(stale));
}

TEST_F(EntryTest, RuntimeSelfTestComesBeforeAppStartAndHeadlessRuns) {
    auto out = run_exe({"--control-smoke", "--windows-runtime-smoke"}, {{"LOCALAPPDATA", appdata().string()}}, dir_);
    auto records = records_under(appdata());
    ASSERT_EQ(records.size(), 1u) << out.err;
    EXPECT_EQ(records[0]["event"], "runtime-smoke");
    EXPECT_EQ(out.exit_code, records[0]["data"]["ok"] == true ? 0 : 1);
    EXPECT_EQ(out.err.find("CONTROL_SMOKE"), std::string::npos);
    EXPECT_NE(out.err.find("Media diagnostics: "), std::string::npos) << out.err;
}

TEST_F(EntryTest, HeadlessRunEndsBeforeAnyWindowAfterAppStart) {
    // Misspelled mode flags are ignored; the control run fails (nothing listens) and
    // the process ends with its failure line instead of opening the studio.
    auto out = run_exe({"--studio", "-windows-runtime-smoke", "--windows-update-smoke=1", "--control-smoke"},
                       {{"LOCALAPPDATA", appdata().string()}, {"YALO_CLASSROOM_URL", "http://127.0.0.1:9/"},
                        {"QT_QPA_PLATFORM", "offscreen"}},
                       dir_);
    EXPECT_EQ(out.exit_code, 1) << out.err;
    EXPECT_NE(out.err.find("CONTROL_SMOKE_FAILED: "), std::string::npos) << out.err;
    EXPECT_EQ(out.err.find("TEXT_SHAPE_OK"), std::string::npos) << out.err;
    auto records = records_under(appdata());
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0]["event"], "app-start");
}

}  // namespace
