#include "pnm/pnm_handlers.h"

// Not built yet: answers as the default handler does.
StatusCode selectPnmSaveFormat(SaveRequest*, FormatDescriptor*) {
    return ERR_FILE_FORMAT;
}
