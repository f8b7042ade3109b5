#pragma once
// A call test credential file for one user, signed with the test's own secret.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace test_support {

inline std::string write_test_credentials(const std::string& prefix, const std::string& user, const char* secret) {
    std::string path = ::testing::TempDir() + prefix + user + ".env";
    std::ofstream out(path);
    out << "TRTC_SDK_APP_ID=1400000001\nTRTC_USER_ID=" << user << "\nTRTC_SECRET_KEY=" << secret << "\n";
    return path;
}

}  // namespace test_support
