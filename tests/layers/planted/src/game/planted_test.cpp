#include "game/planted.hpp"
#include "support/temp_dir.hpp"
#include "app/state.hpp"
