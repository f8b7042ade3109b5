/*
 * Finds built-in assets by exact name in a table defined elsewhere and returns views of their
 * bytes without copying. An index by name length is built once, on the first lookup, and only read
 * afterwards.
 */
#include "shell/embedded_assets.hpp"

#include <array>
#include <cstddef>

namespace shell {
namespace detail {
struct EmbeddedEntry {
    std::string_view name;
    std::string_view bytes;
};
extern const EmbeddedEntry embedded_entries[];
extern const std::size_t embedded_entry_count;
}  // namespace detail

namespace {
constexpr std::size_t MAX_NAME = 32;

// Names grouped by length, so a lookup compares only names of the path's length.
struct Groups {
    std::array<std::vector<const detail::EmbeddedEntry*>, MAX_NAME + 1> by_length;
    Groups() {
        for (std::size_t i = 0; i < detail::embedded_entry_count; ++i) {
            const auto& e = detail::embedded_entries[i];
            // A longer name is left out of the index; load refuses such paths before indexing, so
            // both sides share one limit.
            if (e.name.size() <= MAX_NAME) by_length[e.name.size()].push_back(&e);
        }
    }
};

const Groups& groups() {
    // Built on first use, so it does not depend on the initialisation order of other source files.
    static const Groups g;
    return g;
}
}  // namespace

std::optional<std::string_view> EmbeddedAssets::load(std::string_view path) {
    if (path.size() > MAX_NAME) return std::nullopt;
    for (const auto* e : groups().by_length[path.size()])
        if (e->name == path) return e->bytes;
    return std::nullopt;
}

std::vector<std::string> EmbeddedAssets::list(std::string_view) { return {}; }

}  // namespace shell
