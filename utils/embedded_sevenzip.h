#pragma once

namespace platform::sevenzip {
class Library;
}

namespace utils {

// The 7-Zip library this program embeds (zv_embed_sevenzip_library), loaded once per process
// from memory (an anonymous memory file, closed once loaded): nothing is written to disk, so
// nothing is left behind when the process is killed. Any thread; later calls return the same
// library. Throws platform::sevenzip::Error saying why when the program embeds none or it cannot
// be loaded (also when no memory file can be had); the next call tries again.
const platform::sevenzip::Library& EmbeddedSevenZip();

}  // namespace utils
