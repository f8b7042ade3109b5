#pragma once
// RTC test credentials: read from a .env file and the environment, either signed
// here with the application's secret key for a fresh random test user, or a given
// short-lived user signature checked locally before use. The secret key is used only
// to sign; it is never logged, shown, stored or returned.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace rtc_auth {

// The credentials for entering a real-time room (the room id travels beside them).
struct RtcCredentials {
    std::uint32_t sdk_app_id = 0;
    std::string user_id;
    std::string user_sig;
    std::string private_map_key;
    // The classroom service the call belongs to (its media side names the media server);
    // empty for test credentials, whose call finds the service from the test setting.
    std::string service_url;
};

inline constexpr std::uint64_t MAX_ENV_FILE_BYTES = 65'536;
inline constexpr std::uint64_t SIGNATURE_LIFETIME_S = 3600;

// Looks up a process environment variable; none when unset.
using Environment = std::function<std::optional<std::string>(const std::string&)>;

// Parses .env text into (name, value) entries in file order (later duplicates stay;
// callers take the last). Fails with ".env 格式错误".
core::Result<std::vector<std::pair<std::string, std::string>>> parse_env(std::string_view text,
                                                                         const Environment& environment);

// A user signature ("2.0" scheme) for `user_id`, signed with `secret` at `now`.
std::string sign_user_sig(std::string_view secret, std::uint32_t app_id, std::string_view user_id,
                          std::uint64_t now, std::uint64_t expire = SIGNATURE_LIFETIME_S);

// The local check of a given signature: decodable, for this app and user, and valid
// for more than 30 s after `now`. The embedded HMAC is not recomputed (no secret).
core::Status check_user_sig(std::string_view sig, std::uint32_t app_id, std::string_view user_id,
                            std::uint64_t now);


// Where the credentials come from; the defaults are the process's.
struct Sources {
    std::optional<std::filesystem::path> file;  // none: YALO_TRTC_ENV, else (test use only) the build's default
    Environment environment;                    // null: the process environment
    std::optional<std::uint64_t> now;           // none: the system clock
    std::optional<bool> test_use;               // none: test_credentials_allowed() of the process
};

// The test credentials (a secret key that signs here, and the build's default file)
// serve only a test mode of the program or the explicit development setting
// YALO_DEV_TEST_CREDENTIALS=1; in product use only a given short-lived signature is taken.
void allow_test_credentials();
namespace texts {
inline constexpr std::string_view SECRET_FOR_TESTS_ONLY = "测试密钥仅用于测试或开发设置，请配置短期 UserSig";
}
bool test_credentials_allowed(const Environment& environment);

core::Result<RtcCredentials> load_credentials();
core::Result<RtcCredentials> load_credentials(const Sources& sources);

// The default file: fixed when the program is built (test use only).
std::filesystem::path default_env_path();

}  // namespace rtc_auth
