#include "b/x.hpp"
