#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Appending an install configuration to an installer executable: the JSON text as a block,
// then the 40-byte trailer (src/global_config/install_trailer.h).
namespace zvstamp {

struct StampOptions {
  // Fill the block with NUL bytes until block and trailer together are a multiple of 8 bytes,
  // as in a signed executable's certificate table.
  bool pad = true;
  // Write the MD5 digits in lower case (readers ignore the case).
  bool lower_case_md5 = false;
};

// The block and trailer for `json_text`. Throws std::invalid_argument for a text that is empty,
// holds a NUL byte (readers end the text there) or is too long for the 32-bit length.
std::string BuildAppendix(std::string_view json_text, const StampOptions& options = {});

// Appends BuildAppendix(json_text, options) to the file. Throws std::invalid_argument as above
// and std::system_error when the file cannot be opened or written.
void AppendToFile(const std::filesystem::path& executable, std::string_view json_text, const StampOptions& options = {});

}  // namespace zvstamp
