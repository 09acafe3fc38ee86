#include "game/planted.hpp"
#include "common/text.hpp"
#include "app/state.hpp"
