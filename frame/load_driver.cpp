#include "frame/drivers.h"

// Not built yet: a load cannot be done.
StatusCode runLoad(LoadRequest*, StageDispatcher) {
    return ERR_FILE_FORMAT;
}
