#pragma once
// The text fields of the forms: the workbench's thirteen, the library's five and the
// room's chat field, each made in its view's constructor in the order below.
#include <ctime>
#include <optional>
#include <string>
#include <utility>

#include "workspace/input/text_input.hpp"

namespace workspace::input {

// The hosted classroom service: scheme and host only.
inline constexpr const char* DEFAULT_SERVICE_ADDRESS = "https://classroom.quenbrook.com";
inline constexpr const char* EMAIL_PLACEHOLDER = "name@example.com";

// First text of the service-address field: `YALO_CLASSROOM_URL` as it is (an empty
// value included) when set and valid UTF-8, else the default address.
std::string service_address_first_text();
std::string service_address_first_text(const char* environment_value);

// The local time `t` as "%Y-%m-%dT%H:%M:00" plus the local offset "+HH:MM".
std::string format_local_minute(std::time_t t);
// Default lesson start (now + 1 h) and end (start + 45 min).
std::pair<std::string, std::string> default_lesson_times(std::time_t now);

struct WorkbenchFields {
    gui::Entity<TextInput> service_address_input;
    gui::Entity<TextInput> email_input;
    gui::Entity<TextInput> code_input;
    gui::Entity<TextInput> password_input;
    gui::Entity<TextInput> password_confirm_input;
    gui::Entity<TextInput> course_title_input;
    gui::Entity<TextInput> lesson_title_input;
    gui::Entity<TextInput> starts_at_input;
    gui::Entity<TextInput> ends_at_input;
    gui::Entity<TextInput> time_zone_input;
    gui::Entity<TextInput> school_name_input;
    gui::Entity<TextInput> home_region_input;
    gui::Entity<TextInput> invitation_code_input;

    // Reads the environment and the clock once.
    static WorkbenchFields create(gui::App& app);
    static WorkbenchFields create(gui::App& app, std::string service_address, std::time_t now);
    // The four sign-in fields, switched in the order email, code, password, address.
    void set_sign_in_enabled(bool flag) const;
};

struct LibraryFields {
    gui::Entity<TextInput> search_input;
    gui::Entity<TextInput> preparation_title_input;
    gui::Entity<TextInput> note_input;
    gui::Entity<TextInput> web_name_input;
    gui::Entity<TextInput> web_url_input;

    static LibraryFields create(gui::App& app);
    // While a library task runs the preparation title and note are switched off.
    void set_task_running(bool running) const;
};

struct RoomFields {
    gui::Entity<TextInput> chat_input;
    static RoomFields create(gui::App& app);
};

}  // namespace workspace::input
