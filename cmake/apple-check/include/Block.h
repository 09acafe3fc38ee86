#pragma once
// The block runtime's copy and release, as libSystem exports them.
extern "C" {
void* _Block_copy(const void* block);
void _Block_release(const void* block);
}
