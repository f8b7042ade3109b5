/*
 * Checks the process logger by writing into temporary files and reading the text back. Warnings
 * and errors are written with a level prefix, one per line, while lower levels are dropped; only
 * errors raise the counter. A second test logs from several threads at once and then parses the
 * file to see that no line was split.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "shell/process_logger.hpp"

namespace {
using core::log::Level;

// Flushing and rewinding are needed when a stream turns from writing to reading; the result is
// everything from the start of the file.
std::string read_all(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    return out;
}

TEST(ProcessLoggerTest, LevelsLinesAndCounter) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    shell::ProcessLogger logger(out);
    // The counter is static and shared by every logger in the process, so the tests compare
    // against its value at their start instead of zero.
    const auto before = shell::ProcessLogger::error_count();

    EXPECT_TRUE(logger.enabled(Level::Error));
    EXPECT_TRUE(logger.enabled(Level::Warn));
    EXPECT_FALSE(logger.enabled(Level::Info));
    EXPECT_FALSE(logger.enabled(Level::Debug));

    logger.log({Level::Warn, "camera slow"});
    EXPECT_EQ(shell::ProcessLogger::error_count(), before);
    logger.log({Level::Error, "课堂状态不可用"});
    EXPECT_EQ(shell::ProcessLogger::error_count(), before + 1);
    // Calling log directly, without asking enabled first, must still drop the record.
    logger.log({Level::Info, "hidden"});
    logger.log({Level::Trace, "hidden"});
    EXPECT_EQ(shell::ProcessLogger::error_count(), before + 1);

    EXPECT_EQ(read_all(out), "WARN: camera slow\nERROR: 课堂状态不可用\n");
    std::fclose(out);
}

TEST(ProcessLoggerTest, ConcurrentLinesStayWhole) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    shell::ProcessLogger logger(out);
    const auto before = shell::ProcessLogger::error_count();
    const std::string message(300, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) logger.log({Level::Error, message});
        });
    for (auto& t : threads) t.join();
    // Eight threads with 200 messages each make 1600; a smaller number would mean lost increments.
    EXPECT_EQ(shell::ProcessLogger::error_count(), before + 1600);

    std::string text = read_all(out);
    size_t lines = 0, pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        ASSERT_NE(end, std::string::npos);
        // Text from two threads mixed together would give a line of the wrong length or with a
        // prefix inside it.
        EXPECT_EQ(text.substr(pos, end - pos), "ERROR: " + message);
        pos = end + 1;
        ++lines;
    }
    EXPECT_EQ(lines, 1600u);
    std::fclose(out);
}

}  // namespace
