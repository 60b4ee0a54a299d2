#include "frame/drivers.h"

// Not built yet: a save cannot be done.
StatusCode runSave(SaveRequest*, StageDispatcher) {
    return ERR_FILE_FORMAT;
}
