#include "frame/entry_points.h"

#include "frame/drivers.h"

// The module has no state to set up or tear down for any reason.
int32_t PNM_CALL DllMain(void* /*module*/, uint32_t /*reason*/, void* /*reserved*/) {
    return STATUS_SUCCESS;
}

int32_t PNM_CALL fltInfo(InfoRequest* request) {
    return runInfo(request, dispatchLoadStage);
}

int32_t PNM_CALL fltLoad(LoadRequest* request) {
    return runLoad(request, dispatchLoadStage);
}

int32_t PNM_CALL fltSave(SaveRequest* request) {
    return runSave(request, dispatchSaveStage);
}
