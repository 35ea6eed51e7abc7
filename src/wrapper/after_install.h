#pragma once

// What every front-end does after an install: the store's shortcuts and the start of the store.

// The desktop shortcut once per user (the mark "pczuq.sdk.desktop_link.mark" remembers a made
// one, and is also set when the user unticked the option in the window), the start-menu shortcut
// on every call, each when the configuration asks for it and the launcher it starts is
// installed.
void CreateShortcutsAfterInstall();

// Starts the store, or hands it the command: the configured pseudo-protocol command when there
// is one, else the app pull-up when an app is to be started, else the window-active start.
void LaunchMarketAfterInstall();
