#pragma once

// Hands the chat window its sidebar, own-account button and bookmarks editor,
// and every view the emoji picker.
// Called once at start-up, before the first chat window is built.
namespace MoxSidebar {
void registerChatWindowHooks();
void unregisterChatWindowHooks();
}
