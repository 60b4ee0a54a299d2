// The module's four exports, with C linkage and default visibility; every
// other symbol of the module is hidden.
#pragma once

#include "kernel/kernel.h"

#if defined(_WIN32)
#define PNM_EXPORT
#else
#define PNM_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
PNM_EXPORT int32_t PNM_CALL DllMain(void* module, uint32_t reason, void* reserved);
PNM_EXPORT int32_t PNM_CALL fltInfo(InfoRequest* request);
PNM_EXPORT int32_t PNM_CALL fltLoad(LoadRequest* request);
PNM_EXPORT int32_t PNM_CALL fltSave(SaveRequest* request);
}
