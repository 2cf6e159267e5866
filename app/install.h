#pragma once
// Normal mode's one run: the patch set's frames written into the Doom WAD,
// every original kept in BACKUP.WAD first, through the journal. A failure
// is a fatal report; the progress goes to the sink.
#include "app/progress.h"

void INS_Run(ProgressSink& sink);
