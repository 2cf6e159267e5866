/*
 * Turns a failed check of a run's files, or a buffer that cannot be had, into a fatal report that
 * does not return, so a caller simply carries on after each call.
 */
#include "app/procedure.h"

#include "app/memory.h"
#include "core/error.h"
#include "file/filehandler.h"
#include "file/filelock.h"
#include "journal/marker.h"

#include <string>

void APP_RefuseSameFile(const char* first, const char* second)
{
    if (dosFileHandler.SameFile(first, second)) {
        ERR_Fatal("%s and %s are the same file.", first, second);
    }
}

void APP_Claim(const char* wad, const char* backup, const char* unfinished)
{
    const Claim claim = JRN_Claim(dosFileHandler, wad, backup);
    // A lock refusal brings its own path and reason to show; a failed recovery has only the
    // caller's wording, under the WAD's name when backup is null.
    if (claim.busy) {
        const LockRefusal& refusal = LCK_LastRefusal();
        const std::string why = LCK_RefusalText(refusal);
        // The path may come from a journal's file.
        char shown[sizeof refusal.path];
        ERR_PrintableCopy(refusal.path, shown, sizeof shown);
        ERR_Fatal("Filename:%s - Error:%s", shown, why.c_str());
    }
    if (claim.recovery.Failed()) {
        ERR_Fatal("Filename:%s - Error:%s", backup ? backup : wad, unfinished);
    }
}

void APP_Reserve(TransferBuffer& buffer, uint32_t size)
{
    if (!buffer.Reserve(size)) {
        ERR_OutOfMemory();
    }
}
