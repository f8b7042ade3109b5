/*
 * Loads a module from the directory of the library holding this code and looks up one symbol in
 * it; the handle is not kept or closed, so the module stays loaded and the returned pointer stays
 * usable.
 */
#include "platform/modules.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace yalo_native {

namespace {

// Beside the library this function is in.
std::string module_path(const char* file) {
    Dl_info info{};
    // Without a path from dladdr the bare name goes to dlopen, which then uses its own search
    // order.
    if (dladdr(reinterpret_cast<const void*>(&module_entry), &info) == 0 || !info.dli_fname) return file;
    return (std::filesystem::path(info.dli_fname).parent_path() / file).string();
}

}  // namespace

void* module_entry(const char* file, const char* entry) {
    const std::string path = module_path(file);
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        std::fprintf(stderr, "module %s not loaded: %s\n", file, dlerror());
        return nullptr;
    }
    void* symbol = dlsym(module, entry);
    if (!symbol) std::fprintf(stderr, "module %s has no %s\n", file, entry);
    return symbol;
}

}  // namespace yalo_native
