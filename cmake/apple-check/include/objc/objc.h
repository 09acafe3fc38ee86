#pragma once
// The basic Objective-C runtime types (arm64 shapes: BOOL is a C++ bool there).
#include <cstddef>

typedef struct objc_class* Class;
typedef struct objc_object* id;
typedef struct objc_selector* SEL;
// The strict prototype: an IMP must be cast to its real function type before a call.
typedef void (*IMP)(void);
typedef bool BOOL;

#define YES true
#define NO false
#define nil nullptr

extern "C" {
SEL sel_registerName(const char* name);
const char* sel_getName(SEL sel);
}
