#include "game/planted.hpp"
#include "../common/text.hpp"
