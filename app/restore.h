#pragma once
// Restore mode's one run: the backup's originals put back into the Doom
// WAD. A backup with restore information gives the file back byte for byte
// and refuses a WAD changed since its install; one without (as older
// versions made it) is written back by record name, through the install's
// journal. Every refusal and failure is a fatal report; the progress goes
// to the sink.
#include "app/paths.h"
#include "app/progress.h"

void RST_Run(ProgressSink& sink, const RunPaths& paths);
