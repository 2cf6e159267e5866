#pragma once
// Make mode's one run: the patch set built from the Doom WAD's records that
// the frame table names, under a temporary name until it is complete. The
// table's first entries (and frame counts cut at the directory's end) are
// set on the way and written as entry 0. A failure is a fatal report; the
// progress goes to the sink.
#include "app/paths.h"
#include "app/progress.h"

#include <cstdint>

class FrameTable;
class TransferBuffer;

// entryCount: the table's frame total, as the configuration reader counted it.
void BLD_Run(ProgressSink& sink, const RunPaths& paths, TransferBuffer& transferBuffer, FrameTable& frameTable,
             int16_t entryCount);
