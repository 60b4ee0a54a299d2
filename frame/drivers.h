// The three drivers, each running its request through a given dispatcher.
// The exported entry points pass the real dispatchers; tests pass one that
// records every stage call before forwarding it.
#pragma once

#include "frame/stage_protocol.h"

StatusCode runInfo(InfoRequest* request, StageDispatcher dispatch);
StatusCode runLoad(LoadRequest* request, StageDispatcher dispatch);
StatusCode runSave(SaveRequest* request, StageDispatcher dispatch);
