#pragma once
// Normal mode's one run: the patch set's frames written into the Doom WAD,
// every original kept in BACKUP.WAD first, through the journal. A failure
// is a fatal report; the progress goes to the sink.
#include "app/paths.h"
#include "app/progress.h"

#include <string>

void INS_Run(ProgressSink& sink, const RunPaths& paths);

// One line for the main window when the patch set has no frame index (it
// cannot be checked against the WAD); empty otherwise, and for a file the
// install would refuse anyway.
std::string INS_IndexNotice(const char* patchSetPath);
