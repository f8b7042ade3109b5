// One libFuzzer executable per record family; FUZZ_TARGET_FN names the body.
#include <cstdio>
#include <cstdlib>

#include "targets.hpp"

namespace fuzz {
void check_failed(const char* what, std::string_view) {
    std::fprintf(stderr, "record invariant broken: %s\n", what);
    std::abort();
}
}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FUZZ_TARGET_FN(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
