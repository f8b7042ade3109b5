#pragma once
// The sign-in page's own state, apart from the workbench's: the code sent, the resend
// wait, the field found wrong, the code or password tab and the landing panel shown.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace workspace::product {

enum class LoginField : std::uint8_t { Email, Code, Password };
enum class LandingPanel : std::uint8_t { SignIn = 0, Settings = 1, Help = 2 };

struct CodeChallenge {
    std::string email;
    std::string challenge;
};

struct SignInForm {
    std::optional<CodeChallenge> code_challenge;
    std::optional<std::chrono::steady_clock::time_point> resend_deadline;
    // Set to drop a development or browser sign-in under way; a new one gets a new flag.
    std::shared_ptr<std::atomic<bool>> sign_in_cancel = std::make_shared<std::atomic<bool>>(false);
    std::optional<LoginField> invalid_field;
    bool password_mode = false;
    LandingPanel landing_panel = LandingPanel::SignIn;
};

}  // namespace workspace::product
