#include "pnm/pnm_handlers.h"

// Not built yet: answers as the default handler does.
StatusCode encodePnmRow(SaveRequest*, int32_t, FormatDescriptor*, const uint8_t*, uint8_t*, int32_t) {
    return ERR_FILE_FORMAT;
}
