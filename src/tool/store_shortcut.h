#pragma once

#include <string>

#include "utils/shortcut.h"

// The store's desktop and start-menu shortcuts, which start it through its launcher.

// One of utils::Shortcut::CreateOnDesktop and utils::Shortcut::CreateInStartMenu.
using ShortcutCreator = bool (utils::Shortcut::*)(bool only_if_present);

// Makes (or replaces) the shortcut with `creator`: the launcher with "--from" `from` and
// "--launch-proc-name" "DuroviraZuraz.exe". `from` 2 is the desktop shortcut: it is named for the
// recorded client type and that name is kept as "LastLnk"; any other gets the default name.
// The creator's result; false, with nothing made, when the launcher is not installed.
bool CreateStoreShortcut(ShortcutCreator creator, int from);

// The display name for the client type recorded under the client key; the default name for
// any type without one of its own, and when none is recorded.
std::wstring GetStoreShortcutName();

// Records `name` as "LastLnk" under the client's "Env\Values" key of the current user.
void SaveLastShortcutName(const std::wstring& name);
