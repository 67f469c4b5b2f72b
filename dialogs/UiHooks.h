#pragma once
// Connects the dialogs to the places in the channel and the facade that open
// them (the version reply, the tear-down, the renewal entry). Runs when the
// library is loaded; a program that links the library's objects statically
// calls it itself.
void RegisterDialogHooks();
