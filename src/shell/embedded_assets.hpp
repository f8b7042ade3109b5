#pragma once
// The application's asset source: icons, illustrations and the logo are built into
// the executable and served from memory by bare file name.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

class EmbeddedAssets {
public:
    // The bytes of the entry named exactly `path` (no copy), or none.
    static std::optional<std::string_view> load(std::string_view path);
    // The assets cannot be enumerated: always empty.
    static std::vector<std::string> list(std::string_view path);
};

}  // namespace shell
