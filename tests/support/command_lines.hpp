#pragma once
// A test's run of a shell command whose standard error goes to a file: its exit status,
// all that it wrote there, and the lines that start with one of the given prefixes.
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

struct CommandLines {
    int status = -1;  // as std::system gives it
    std::string all;
    std::vector<std::string> lines;
};

inline CommandLines run_collecting(const std::string& command, const std::string& err_file,
                                   std::initializer_list<std::string_view> prefixes) {
    CommandLines out;
    out.status = std::system(command.c_str());
    std::ifstream in(err_file);
    for (std::string line; std::getline(in, line);) {
        out.all += line + "\n";
        for (auto p : prefixes)
            if (line.starts_with(p)) {
                out.lines.push_back(line);
                break;
            }
    }
    return out;
}

}  // namespace test_support
