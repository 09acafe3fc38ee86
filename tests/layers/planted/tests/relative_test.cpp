#include "./support/helper.hpp"
