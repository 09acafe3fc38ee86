#pragma once

namespace tor::app {

// The entry point: chooses the mode and runs it; returns the process's exit code.
int main_entry(int argc, char** argv);

}  // namespace tor::app
