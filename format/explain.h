#pragma once
// Causes of a container that cannot be used, in a player's words, set as
// the fatal report's cause line (ERR_SetCause) just before the report.
#include <cstdint>

class BaseFile;
class WadFile;

// A file that holds nothing to work on: empty, ended inside its header of
// headerSize bytes, or a header that counts nothing ("records", "entries").
void FMT_ExplainEmpty(BaseFile& file, uint32_t headerSize, const char* counted);
// A WAD whose directory could not be read whole because the file ends
// first (an unfinished download): false when that is not why.
bool FMT_ExplainCutShort(WadFile& wad);
