#pragma once
// The runtime self-test: do the call engine, the PDF service and the video decoder
// work on this machine? Headless; the answer is success or one English failure text.
#include "core/result.hpp"

core::Status run_runtime_smoke();
