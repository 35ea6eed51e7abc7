#pragma once

#include <atomic>
#include <filesystem>
#include <string>

// The install window's carousel pictures. A thread of the window downloads them into the entries
// of GlobalConfig::carousel_images while the UI thread reads the entries to draw a page; both go
// through these functions, which hold one lock around every access to the entries. The number of
// entries is fixed before the window exists.

// The carousel folder: "<channel id>_<key>" in the install-resources folder, the key being the
// app id, or "Zerivivo" when the app id is empty or fails IsValidAppId. Empty when there is no
// install-resources folder.
std::filesystem::path CarouselFolder();

// Empties the carousel folder and downloads picture i into "carousel_{i}.png" there, in order
// (https only, kept only when it decodes, a second attempt over WinHTTP). Once `stop` is set the
// transfer under way ends and no further one starts; the entries left stay not downloaded.
void DownloadCarouselImages(const std::atomic<bool>& stop);

// The picture page `page` shows: the downloaded one when every listed picture is downloaded,
// else the skin's "img/carousel_{page}.png".
std::string CarouselPagePicture(unsigned page);
