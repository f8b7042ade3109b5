// Process entry: picks the run's mode from whole-argument flags, in a fixed order.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/modes.hpp"
#include "app/window_root.hpp"
#include "control/auth/oidc_smoke.hpp"
#include "control/auth/platform.hpp"
#include "control/checks/checks.hpp"
#include "control/email_auth/email_auth.hpp"
#include "core/text.hpp"
#include "gui/gui.hpp"
#include "media_diagnostics/log.hpp"
#include "pdf/pdf.hpp"
#include "pdf/runtime_smoke.hpp"
#include "rtc_auth/credentials.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/modes.hpp"
#include "shell/process_logger.hpp"
#include "yalo_credential.h"
#include "yalo_native.h"

namespace {

// Headless service self-tests, tested in this order; the first present runs.
constexpr std::array<shell::HeadlessRun, 5> HEADLESS_RUNS{{
    {"--email-auth-smoke", "EMAIL_AUTH_SMOKE_FAILED: ", &control::email_auth::run_email_auth_smoke},
    {"--oidc-provider-smoke", "OIDC_PROVIDER_SMOKE_FAILED: ", &control::auth::run_oidc_provider_smoke},
    {"--material-smoke", "MATERIAL_SMOKE_FAILED: ", &checks::material_scene_smoke},
    {"--pdf-view-smoke", "PDF_VIEW_SMOKE_FAILED: ", &checks::pdf_view_smoke},
    {"--control-smoke", "CONTROL_SMOKE_FAILED: ", &checks::control_smoke},
}};

// Lets the writer put a self-test's last records into the file before the process ends.
void end_process(int code) {
    media_diagnostics::close_and_drain(std::chrono::milliseconds(2000));
    std::fflush(stdout);
    std::exit(code);
}

// A self-test's environment text: unset or not valid UTF-8 counts as empty.
std::string env_text(const char* name) {
    auto value = core::env(name);
    if (!value || !core::is_valid_utf8(*value)) return {};
    return core::to_c_string(*value);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);

    if (app::has_flag(args, shell::UPDATE_SMOKE)) {
        const std::string url = env_text("YALO_UPDATE_TEST_URL");
        const std::string key = env_text("YALO_UPDATE_TEST_PUBLIC_KEY");
        std::exit(yalo_updater_self_test(url.c_str(), key.c_str()));
    }
    if (app::has_flag(args, shell::RUNTIME_SMOKE)) {
        const auto outcome = run_runtime_smoke();
        media_diagnostics::Json data = media_diagnostics::Json::object();
        data["ok"] = outcome.has_value();
        data["error"] = outcome ? media_diagnostics::Json(nullptr) : media_diagnostics::Json(outcome.error());
        media_diagnostics::event("runtime-smoke", std::move(data));
        end_process(outcome ? 0 : 1);
    }

    // The one reading of the arguments; the windows and self-tests get the modes.
    const shell::Modes modes = app::read_modes(args);
    // Sign-in reaches the credential store and the browser through the native layer.
    control::auth::set_platform({&yalo_credential, &yalo_open_url});
    if (modes.self_test) rtc_auth::allow_test_credentials();
    // Shared PDF cache files that an earlier run left behind (ended by exit or a crash).
    // The two self-tests above come first and leave these files alone.
    pdf::remove_stale_cache();

    media_diagnostics::event("app-start", media_diagnostics::Json::object());

    if (const auto* run = app::select_headless(args, HEADLESS_RUNS)) {
        auto outcome = run->run();
        if (outcome) return 0;
        std::string line = std::string(run->failure_prefix) + outcome.error() + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        end_process(1);
    }

    shell::ProcessLogger::install();

    gui::App app(argc, argv, gui::AssetSource::of<shell::EmbeddedAssets>());
    // The interface is Chinese, and so are the system's file and message dialogs.
    (void)app.use_platform_texts("zh_CN");
    return app.run([modes](gui::App& app) { app::start_windows(app, modes); });
}
