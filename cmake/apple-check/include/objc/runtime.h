#pragma once
// Class lookup and class building.
#include <objc/objc.h>

typedef struct objc_object Protocol;

extern "C" {
// Documented as returning id, not Class: C++ callers cast it either way.
id objc_getClass(const char* name);
Protocol* objc_getProtocol(const char* name);
Class objc_allocateClassPair(Class superclass, const char* name, size_t extraBytes);
void objc_registerClassPair(Class cls);
BOOL class_addMethod(Class cls, SEL name, IMP imp, const char* types);
BOOL class_addProtocol(Class cls, Protocol* protocol);
}
