// The PNM codec's stage handlers. Each knows the format and nothing of the
// drivers; the dispatchers route stages 3, 6, 8 (load) and 4, 5, 7 (save) here.
#pragma once

#include <cstdint>

#include "frame/stage_protocol.h"

// Stage 3: reads the header from the start of the file into a cleared descriptor.
StatusCode readPnmHeader(int32_t file, FormatDescriptor* descriptor);

// Stage 8: builds the palette that decoded pixel values index.
StatusCode synthesizePnmPalette(int32_t file, PaletteRequest* request);

// Stage 6: decodes the row at the current file position into pixelRow.
StatusCode decodePnmRow(int32_t file, FormatDescriptor* descriptor, uint8_t* pixelRow,
                        uint8_t* workBuffer, int32_t endRow);

// Stage 4: checks the requested format and depth and fills the descriptor.
StatusCode selectPnmSaveFormat(SaveRequest* request, FormatDescriptor* descriptor);

// Stage 5 (and the PPM header rewrite): writes the header at the start of the file.
StatusCode writePnmHeader(SaveRequest* context, int32_t file, FormatDescriptor* descriptor);

// Stage 7: encodes the row at the start of pixelRow and writes it.
StatusCode encodePnmRow(SaveRequest* context, int32_t file, FormatDescriptor* descriptor,
                        const uint8_t* pixelRow, uint8_t* workBuffer, int32_t endRow);
