#pragma once
// Modules of the native layer that are loaded when first needed (the web engine, the
// media stack, the PDF service): each lives beside the native layer's own library and
// exports one entry point.

namespace yalo_native {

// The entry point `entry` of the module file `file`, loaded on this call (keep the
// answer); null, with the reason on standard error, when it cannot be loaded.
void* module_entry(const char* file, const char* entry);

}  // namespace yalo_native
