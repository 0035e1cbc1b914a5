// The two block-copy entry points of a blocks runtime, which GNUstep's headers expect to find here.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif
void* _Block_copy(const void* block);
void _Block_release(const void* block);
#ifdef __cplusplus
}
#endif
