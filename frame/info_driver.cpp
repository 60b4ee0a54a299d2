/*
 * Answers an information request by running only the opening, header and closing stages of a load,
 * with no palette or row stages. The header stage fills a local descriptor, which is copied to the
 * caller's record only on success. The file handle belongs to the caller and stays open.
 */
#include "frame/drivers.h"

namespace {

// Copies what the header stage found into the kernel's record.
void reportFileInfo(FormatDescriptor* descriptor, InfoRequest* request) {
    KernelFileInfo* info = request->fileInfo;
    info->fileFormat = descriptor->fileFormat;
    info->width = descriptor->width;
    info->height = descriptor->height;
    info->bitsPerPixel = descriptor->bitsPerPixel;
    info->pageCount = descriptor->pageCount;
    // Replaces the requested page with the one the header stage left in the descriptor.
    request->loadOptions->pageNumber = descriptor->pageNumber;
    info->pageNumber = descriptor->pageNumber;
    info->colorOrder = descriptor->colorOrder;
    info->orientation = descriptor->orientation;
    // For 24 bits and width 5, (120 + 31) >> 3 is 18, rounded down to a stride of 16; height 2
    // gives 32.
    descriptor->imageSize =
        computeImageSize(computeStride(descriptor->bitsPerPixel, descriptor->width), descriptor->height);
    info->imageSize = descriptor->imageSize;
    if (descriptor->description[0] != 0) {
        for (int32_t unit = 0; unit < DESCRIPTION_UNITS; ++unit) {
            info->description[unit] = descriptor->description[unit];
            if (descriptor->description[unit] == 0) break;
        }
    }
}

}  // namespace

StatusCode runInfo(InfoRequest* request, StageDispatcher dispatch) {
    FormatDescriptor descriptor{};
    krnSeek(request->fileHandle, 0, KRN_SEEK_FROM_START);

    // The size starts at 0 and defaultStage leaves it so, in which case no scratch is allocated.
    StatusCode result = dispatch(nullptr, STAGE_LOAD_SCRATCH, NO_FILE, &descriptor.scratchSize);
    if (result != STATUS_SUCCESS) return result;
    if (descriptor.scratchSize != 0) {
        descriptor.scratch = krnAlloc(static_cast<uint32_t>(descriptor.scratchSize));
        if (descriptor.scratch == nullptr) return ERR_NO_MEMORY;
    }
    dispatch(nullptr, STAGE_BEGIN_LOAD, NO_FILE, &descriptor);

    descriptor.pageNumber = request->loadOptions->pageNumber;
    result = dispatch(nullptr, STAGE_READ_HEADER, request->fileHandle, &descriptor);
    if (result == STATUS_SUCCESS) reportFileInfo(&descriptor, request);

    // Runs after a failed header too, and before the scratch is freed; its status is dropped so
    // the header's result is returned.
    dispatch(nullptr, STAGE_END_LOAD, request->fileHandle, &descriptor);
    if (descriptor.scratch != nullptr) krnFree(descriptor.scratch);
    return result;
}
