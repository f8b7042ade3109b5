// The three headless runs through the real executable against the stand-in.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "support/stand_in.hpp"

namespace {

struct Run {
    // Stays -1 when the process could not be started or did not exit by itself, so it matches
    // neither 0 nor 1.
    int code = -1;
    std::string out;
};

// The first argument is put in front of the executable as it is, so it may be assignments or a
// whole "env -u NAME" prefix. The shell splits it, so values must hold no spaces or shell
// characters.
Run run(const std::string& env, const std::string& flag) {
    Run r;
    // Error output is merged into the pipe, so a failure line is found whichever stream it was
    // written to.
    const std::string command = env + " " YALO_EXECUTABLE " " + flag + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return r;
    std::array<char, 4096> buffer;
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) r.out.append(buffer.data(), n);
    // The pipe is read to its end first; closing waits for the process and gives its wait status.
    const int status = pclose(pipe);
    // The exit code is valid only after a normal exit; a process ended by a signal gives -1.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Returns the matching lines in order, each with a newline, or an empty string if there is none.
// An exact comparison therefore also proves that no second line with that start was printed.
std::string lines_starting(const std::string& out, const std::string& word) {
    std::string found;
    std::size_t at = 0;
    while (at < out.size()) {
        std::size_t end = out.find('\n', at);
        // A last line without a newline still counts. For "a\nb" the second round takes "b" up to
        // size 3, and the next start, 4, ends the loop.
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(at, end - at);
        // Searching backwards from position 0 can match only at the start of the line.
        if (line.rfind(word, 0) == 0) found += line + "\n";
        at = end + 1;
    }
    return found;
}

// Gives the success words in printed order, each followed by a space, which is why the expected
// texts end in one.
std::string first_words(const std::string& out) {
    std::string words;
    std::size_t at = 0;
    while (at < out.size()) {
        std::size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(at, end - at);
        // The word ends at the first space or colon: "ROOM_SMOKE_OK: x" gives "ROOM_SMOKE_OK".
        // Without either, the whole line is the word.
        std::string word = line.substr(0, line.find_first_of(" :"));
        if (word.ends_with("_OK")) words += word + " ";
        at = end + 1;
    }
    return words;
}

// The variables of the reading test for the stand-in's seeded session.
std::string seeded_view(const yalo::test::StandIn& service) {
    auto seed = service.call("GET", "_test/seed-reading");
    EXPECT_EQ(seed.status, 200);
    return "YALO_CLASSROOM_URL=" + service.url() + " YALO_VIEW_TENANT=" + seed.body["tenantId"].get<std::string>() +
           " YALO_VIEW_ROOM=" + seed.body["classSessionId"].get<std::string>() +
           " YALO_VIEW_INSTANCE=" + seed.body["instanceId"].get<std::string>();
}

TEST(Runs, ControlSmokeWithNetworkRecovery) {
    yalo::test::StandIn service;
    auto r = run("YALO_CLASSROOM_URL=" + service.url() + " YALO_CONTROL_DISCONNECT_TEST=1", "--control-smoke");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(first_words(r.out), "ROOM_NETWORK_RECOVERY_OK ROOM_SMOKE_OK CONTROL_SMOKE_OK ") << r.out;
}

TEST(Runs, ControlSmokeWithoutTheDisconnectVariant) {
    yalo::test::StandIn service;
    // "01" equals one as a number but not as text, so the recovery word must be missing from the
    // output.
    auto r = run("YALO_CLASSROOM_URL=" + service.url() + " YALO_CONTROL_DISCONNECT_TEST=01", "--control-smoke");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(first_words(r.out), "ROOM_SMOKE_OK CONTROL_SMOKE_OK ") << r.out;
}

TEST(Runs, MaterialSmokeWithReconnect) {
    yalo::test::StandIn service;
    auto r = run("YALO_CLASSROOM_URL=" + service.url() + " YALO_CONTROL_DISCONNECT_TEST=1 YALO_MATERIAL_FIXTURE=" +
                     std::string(YALO_SOURCE_DIR) + "/assets/logo/quenbrook.png",
                 "--material-smoke");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(first_words(r.out), "SCENE_RECONNECT_OK SCENE_SMOKE_OK MATERIAL_SMOKE_OK ") << r.out;
}

TEST(Runs, MaterialSmokeFailsOnAPreparationSavedWithoutItems) {
    // The second save and the read-back both answer an empty item list.
    yalo::test::StandIn service;
    // Skipping one lets the first save answer normally, so only the later save and the read-back
    // lose their items.
    for (const auto& f : {nlohmann::ordered_json{{"match", "/save"}, {"skip", 1}, {"mode", "emptied"}, {"key", "items"}},
                          nlohmann::ordered_json{{"match", "/preparations/"}, {"method", "GET"}, {"mode", "emptied"},
                                                 {"key", "items"}}})
        ASSERT_EQ(service.call("POST", "_test/faults", f).status, 200);
    auto r = run("YALO_CLASSROOM_URL=" + service.url() + " YALO_MATERIAL_FIXTURE=" + std::string(YALO_SOURCE_DIR) +
                     "/assets/logo/quenbrook.png",
                 "--material-smoke");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(lines_starting(r.out, "MATERIAL_SMOKE_FAILED"), "MATERIAL_SMOKE_FAILED: published file version missing\n")
        << r.out;
}

TEST(Runs, MaterialSmokeWithoutReconnectAndOnItemsOfBadIds) {
    struct Case {
        const char* name;
        // Compared as text by the run: "true" must not switch the reconnect on.
        std::string disconnect;  // YALO_CONTROL_DISCONNECT_TEST
        std::vector<nlohmann::ordered_json> faults;
        int code;
        std::string ok_words;
        std::string failure;
    } cases[] = {
        {"only the exact 1 reconnects", "true", {}, 0, "SCENE_SMOKE_OK MATERIAL_SMOKE_OK ", ""},
        // The preview reads the manifest first; both items then name a manifest id
        // that is no UUID, and the run stops before placing one.
        {"manifest id of the items not a UUID",
         "1",
         {{{"match", "/manifest"}, {"skip", 1}, {"times", 2}, {"mode", "replaced"}, {"key", "manifestId"},
           {"value", "manifest-7"}}},
         1,
         "",
         "MATERIAL_SMOKE_FAILED: published file version missing\n"},
    };
    for (const auto& c : cases) {
        yalo::test::StandIn service;
        for (const auto& f : c.faults) ASSERT_EQ(service.call("POST", "_test/faults", f).status, 200) << c.name;
        auto r = run("YALO_CLASSROOM_URL=" + service.url() + " YALO_CONTROL_DISCONNECT_TEST=" + c.disconnect +
                         " YALO_MATERIAL_FIXTURE=" + std::string(YALO_SOURCE_DIR) + "/assets/logo/quenbrook.png",
                     "--material-smoke");
        EXPECT_EQ(r.code, c.code) << c.name << "\n" << r.out;
        EXPECT_EQ(first_words(r.out), c.ok_words) << c.name << "\n" << r.out;
        EXPECT_EQ(lines_starting(r.out, "MATERIAL_SMOKE_FAILED"), c.failure) << c.name << "\n" << r.out;
        int disconnects = 0, inserts = 0;
        for (const auto& q : service.requests()) {
            const auto path = q["path"].get<std::string>();
            // Each comparison adds 1 or 0, so the sums count the matching requests.
            disconnects += path.find("_test/disconnect") != std::string::npos;
            inserts += path.find("materials/from-preparation") != std::string::npos;
        }
        // Zero in both cases for different reasons: "true" does not ask for a disconnect, and the
        // other run ends before it reaches one.
        EXPECT_EQ(disconnects, 0) << c.name;
        // The good run places exactly one item; the failed one must not have placed any.
        EXPECT_EQ(inserts, c.code == 0 ? 1 : 0) << c.name;
    }
}

TEST(Runs, MaterialSmokeNeedsItsEndpointFirst) {
    // Removing the variables keeps the test independent of the environment it is started from.
    auto r = run("env -u YALO_CLASSROOM_URL -u YALO_MATERIAL_FIXTURE", "--material-smoke");
    EXPECT_EQ(r.code, 1);
    // Only the start of the line is fixed here; whatever follows it is left open.
    EXPECT_NE(lines_starting(r.out, "MATERIAL_SMOKE_FAILED: missing test endpoint"), "") << r.out;
}

TEST(Runs, PdfViewSmokeOnASeededSession) {
    yalo::test::StandIn service({"--seed-reading"});
    auto r = run(seeded_view(service),
                 "--pdf-view-smoke");
    EXPECT_EQ(r.code, 0) << r.out;
    // The whole line is compared, so a stage missing from the list or out of order fails the test.
    EXPECT_EQ(lines_starting(r.out, "PDF_VIEW_SMOKE_OK: "),
              "PDF_VIEW_SMOKE_OK: grant, optimistic scroll, commit, retry, renew, transfer, release, restore\n");
}

TEST(Runs, PdfViewSmokeFailsOnAJoinAnswerWithoutAConnection) {
    // The teacher's join answers a connection that is no object: its id reads as
    // missing and the run ends there.
    yalo::test::StandIn service({"--seed-reading"});
    ASSERT_EQ(service.call("POST", "_test/faults",
                           {{"match", "/join"}, {"method", "POST"}, {"mode", "emptied"}, {"key", "connection"}})
                  .status,
              200);
    auto r = run(seeded_view(service),
                 "--pdf-view-smoke");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(lines_starting(r.out, "PDF_VIEW_SMOKE_FAILED: "), "PDF_VIEW_SMOKE_FAILED: 测试响应缺少字段\n") << r.out;
    int joins = 0;
    for (const auto& q : service.requests()) joins += q["path"].get<std::string>().ends_with("/join");
    EXPECT_EQ(joins, 1) << "the student does not join after the teacher's join failed";
}

TEST(Runs, PdfViewSmokeChecksItsVariablesBeforeAnyRequest) {
    // The room variable is removed too, yet the address is the one that must be named, which fixes
    // the order of the checks.
    auto r = run("env -u YALO_CLASSROOM_URL -u YALO_VIEW_ROOM", "--pdf-view-smoke");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(lines_starting(r.out, "PDF_VIEW_SMOKE_FAILED: 缺少测试参数 YALO_CLASSROOM_URL"), "") << r.out;
    // All four variables are present, but "x" is no id. The id's own error must appear rather than
    // a network error, so nothing needs to listen at that address.
    auto bad = run("YALO_CLASSROOM_URL=http://127.0.0.1:9 YALO_VIEW_TENANT=t YALO_VIEW_ROOM=r YALO_VIEW_INSTANCE=x",
                   "--pdf-view-smoke");
    EXPECT_NE(lines_starting(bad.out, "PDF_VIEW_SMOKE_FAILED: 素材编号无效"), "") << bad.out;
}

TEST(Runs, ControlSmokeFailsWhenARefusalIsAccepted) {
    // The lesson's PUTs in order: the student's reschedule, the teacher's update, the
    // teacher's stale repeat. An answered one of those that must be refused ends the run.
    const struct {
        // Matching PUTs let through before the forged answer: 0 hits the student's reschedule, 2
        // the stale repeat. Position 1 is left out because the teacher's update is meant to
        // succeed.
        int skip;
        const char* failure;
    } cases[] = {{0, "学生可以改期"}, {2, "覆盖了过期版本"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure);
        yalo::test::StandIn service;
        // The forged 200 with an empty object stands in for a service that accepts what it must
        // refuse.
        ASSERT_EQ(service
                      .call("POST", "_test/faults",
                            {{"match", "/lessons/"},
                             {"method", "PUT"},
                             {"mode", "status"},
                             {"status", 200},
                             {"body", nlohmann::ordered_json::object()},
                             {"skip", c.skip}})
                      .status,
                  200);
        auto r = run("YALO_CLASSROOM_URL=" + service.url(), "--control-smoke");
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(lines_starting(r.out, "CONTROL_SMOKE_FAILED: "), std::string("CONTROL_SMOKE_FAILED: ") + c.failure + "\n")
            << r.out;
        EXPECT_EQ(lines_starting(r.out, "ROOM_SMOKE_OK"), "") << "no room is joined";
    }
}

TEST(Runs, RefusalOverADeadNetworkIsNoPass) {
    // The network dies after the sign-in, just when the first refusal is asked for:
    // nothing can be refused, so the run must fail with the transport's text rather
    // than take it for a held check.
    yalo::test::StandIn service;
    // Only PUTs on lessons are dropped, so the sign-ins still work. The count of 100 leaves room
    // for repeated attempts, none of which may get through.
    ASSERT_EQ(service.call("POST", "_test/faults",
                           {{"match", "/lessons/"}, {"method", "PUT"}, {"mode", "drop"}, {"times", 100}})
                  .status,
              200);
    auto r = run("YALO_CLASSROOM_URL=" + service.url(), "--control-smoke");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(lines_starting(r.out, "CONTROL_SMOKE_FAILED: "),
              "CONTROL_SMOKE_FAILED: 网络请求未完成，请刷新后核对结果\n")
        << r.out;
    int signed_in = 0, refusals_asked = 0;
    for (const auto& q : service.requests()) {
        const std::string path = q["path"];
        signed_in += path.ends_with("dev/login");
        refusals_asked += q["method"] == "PUT" && path.find("/lessons/") != std::string::npos;
    }
    EXPECT_EQ(signed_in, 2);
    // At least one, since the number of attempts is not what is tested; it proves that the run got
    // as far as asking.
    EXPECT_GE(refusals_asked, 1);
}

}  // namespace
