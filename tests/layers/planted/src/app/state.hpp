#include "game/planted.hpp"
