#pragma once

namespace platform::sevenzip {
class Library;
}

namespace utils {

// The 7-Zip library this program embeds (zv_embed_sevenzip_library), loaded once per process: it
// is written into a fresh folder of its own inside the private temporary folder, loaded from
// there, and the folder is removed at once (the loaded mapping stays). Any thread; later calls
// return the same library. Throws platform::sevenzip::Error saying why when the program embeds
// none or it cannot be written or loaded; the next call tries again.
const platform::sevenzip::Library& EmbeddedSevenZip();

}  // namespace utils
