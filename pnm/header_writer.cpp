#include "pnm/pnm_handlers.h"

// Not built yet: answers as the default handler does.
StatusCode writePnmHeader(SaveRequest*, int32_t, FormatDescriptor*) {
    return ERR_FILE_FORMAT;
}
