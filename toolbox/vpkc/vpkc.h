#pragma once

// The entry points of the update client library that this program calls.
// Where the library is not available (Linux), vpkc.cpp supplies them: the
// program then behaves as an installation that was never installed by the
// updater and has no installer hooks to answer.
extern "C" {

// Answers an installer or update hook invocation of the program (the
// library may end the process there); otherwise returns at once.
void vpkc_app_run(void *userData);

}
