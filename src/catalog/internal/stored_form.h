// The write options of the stored forms (change-log records, snapshots):
// a non-finite number is written as its field's default, never as null,
// which no reader takes back, and its key is logged as a warning.
#pragma once

#include "json/writer.h"

namespace osprane::catalog::internal {

const json::WriteOptions& stored_form();

}  // namespace osprane::catalog::internal
