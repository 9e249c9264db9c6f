// Reading a file named by a command parameter.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

namespace osprane::engine::cmd {

// At most `limit` bytes of a regular file (a caller passes its own limit
// plus one to tell a file that is too large). A FIFO, a device or a folder
// is refused rather than waited on or read without end; the error is the
// system's text.
std::expected<std::string, std::string> read_regular_file(const std::string& path, std::size_t limit);

}  // namespace osprane::engine::cmd
