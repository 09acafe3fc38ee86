#pragma once
// The C-function form of libdispatch: work queued on the main thread without blocks.
typedef struct dispatch_queue_s* dispatch_queue_t;
typedef void (*dispatch_function_t)(void* context);

extern "C" {
// On a Mac this is an inline function over a global; a plain declaration is enough to check calls.
dispatch_queue_t dispatch_get_main_queue(void);
void dispatch_async_f(dispatch_queue_t queue, void* context, dispatch_function_t work);
}
