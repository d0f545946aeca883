#pragma once
// Test builds only: lets a test script drive the window through standard input and output.
namespace srl {

// Prints "ready <X window id>" when the window exists and "loaded <uri>" when a page has loaded; each
// input line "<id> <script>" runs the script as the body of an async function in the page and prints
// "result <id> <JSON>" or "error <id> <message>".
void install_window_test_hooks();

}  // namespace srl
