#include "app/main.hpp"

int main(int argc, char** argv) { return tor::app::main_entry(argc, argv); }
