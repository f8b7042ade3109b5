#pragma once
// Every record of the classroom service's answers. Whole answer bodies are read with
// core::json::from_slice<T>(bytes) or core::json::from_stream<T>(source); one value
// inside a larger document with T::from_json(reader).
#include "control/records/account.hpp"
#include "control/records/asset.hpp"
#include "control/records/course.hpp"
#include "control/records/file_lists.hpp"
#include "control/records/grant.hpp"
#include "control/records/page.hpp"
#include "control/records/preparation.hpp"
#include "control/records/published.hpp"
#include "control/records/roster.hpp"
#include "model/reading.hpp"
