/*
 * Runs the built executable through the shell in its smoke mode and judges it by two results: the
 * exit code and the JSON records it leaves in its log folder. Each launch gets a new TempDir as
 * LOCALAPPDATA, so the records read back belong to that launch alone. run_command waits for the
 * shell, so the logs are read only after the command has ended.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>

#include "support.hpp"

namespace {

using platform_test::quote;
using platform_test::TempDir;

// The "runtime-smoke" records of the diagnostics logs under a LOCALAPPDATA folder.
std::vector<nlohmann::ordered_json> runtime_records(const std::filesystem::path& local) {
    std::vector<nlohmann::ordered_json> records;
    const auto logs = local / "Yalo Classroom" / "Logs";
    // directory_iterator throws on a missing folder. Returning an empty list lets the caller's
    // size check report a run that logged nothing.
    if (!std::filesystem::exists(logs)) return records;
    for (const auto& entry : std::filesystem::directory_iterator(logs)) {
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) {
            // With exceptions off, a malformed line comes back as a discarded value: it fails the
            // test with its text and the reading goes on.
            auto record = nlohmann::ordered_json::parse(line, nullptr, false);
            EXPECT_FALSE(record.is_discarded()) << line;
            if (!record.is_discarded() && record["event"] != "app-start") records.push_back(record);
        }
    }
    return records;
}

TEST(RuntimeSmoke, PassesAndRecordsItsVerdict) {
    TempDir local;
    const int code = platform_test::run_command("LOCALAPPDATA=" + quote(local.path.string()) + " " +
                                                quote(YALO_EXECUTABLE) + " --windows-runtime-smoke --control-smoke");
    const auto records = runtime_records(local.path);
    ASSERT_EQ(records.size(), 1u);  // no "app-start" either: filtered above, counted here
    EXPECT_EQ(records[0]["event"], "runtime-smoke");
    // ordered_json keeps the keys in file order, so this text comparison also fixes "ok" before
    // "error" and rules out extra keys.
    EXPECT_EQ(records[0]["data"].dump(), R"({"ok":true,"error":null})");
    EXPECT_EQ(code, 0);
}

TEST(RuntimeSmoke, RealTimeCheckFailsWhenAPartOfTheEngineDoesNotWork) {
    for (const char* part : {"elements", "codec", "network"}) {
        TempDir local;
        const int code = platform_test::run_command("LOCALAPPDATA=" + quote(local.path.string()) +
                                                    " YALO_RTC_PROBE_BREAK=" + part + " " + quote(YALO_EXECUTABLE) +
                                                    " --windows-runtime-smoke");
        EXPECT_EQ(code, 1) << part;
        const auto records = runtime_records(local.path);
        ASSERT_EQ(records.size(), 1u) << part;
        EXPECT_EQ(records[0]["data"].dump(), R"({"ok":false,"error":"Tencent SDK initialization failed"})") << part;
    }
}

TEST(RuntimeSmoke, MissingPackagedVideoFails) {
    // A copy of the executable without the video beside it, then with a folder in its place.
    TempDir dir;
    const auto exe = dir.path / "yalo-classroom";
    std::filesystem::copy_file(YALO_EXECUTABLE, exe);
    // The order matters: the folder stays once made. In the second round the path exists but is
    // not a regular file, so a bare existence check would be fooled.
    for (bool folder : {false, true}) {
        if (folder) std::filesystem::create_directories(dir.path / "assets" / "video-test.mp4");
        TempDir local;
        const int code = platform_test::run_command("LOCALAPPDATA=" + quote(local.path.string()) + " " +
                                                    quote(exe.string()) + " --windows-runtime-smoke");
        EXPECT_EQ(code, 1);
        const auto records = runtime_records(local.path);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0]["data"]["ok"], false);
        EXPECT_EQ(records[0]["data"]["error"], "Packaged video fixture missing");
    }
}

}  // namespace
