#pragma once
// The WebKitGTK window lives in a module of its own (torvane2-launcher-window.so beside the
// executable), loaded only when a window opens: the browser shell and the headless modes never
// load GTK or WebKit. The module sees the launcher only through WindowHost.
#include <string>

#include "shell/window.hpp"

// The module's one entry point, looked up by name.
extern "C" {
using tor_window_create_fn = tor::shell::WindowShell* (*)(const tor::shell::WindowConfig* config,
                                                          tor::shell::WindowHost* host,
                                                          std::string* error);
}
