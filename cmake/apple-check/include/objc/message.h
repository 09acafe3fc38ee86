#pragma once
// Message sending. Declared without parameters, as with strict dispatch prototypes: every call
// must cast it to the exact function type of the method it reaches.
#include <objc/objc.h>

extern "C" void objc_msgSend(void);
