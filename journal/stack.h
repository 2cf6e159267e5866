#pragma once
// Stacking: the backup of an install over a completed one, made from both
// installs' journals.
#include "file/filehandler.h"

// After an install over a completed one committed: the backup made from
// both journals (see above), each replaced record once with its original
// from before the first. False when a call failed; the next start
// finishes it.
bool JRN_FinishStacked(FileHandler& handler, const char* backupPath);
