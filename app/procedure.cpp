#include "app/procedure.h"

#include "app/memory.h"
#include "core/error.h"
#include "file/dospath_posix.h"

void APP_RefuseSameFile(const char* first, const char* second)
{
    if (SameFile(first, second)) {
        ERR_Fatal("INSTALL", 230, "%s and %s are the same file.", first, second);
    }
}

void APP_Reserve(TransferBuffer& buffer, uint32_t size)
{
    if (!buffer.Reserve(size)) {
        ERR_OutOfMemory("INSTALL", 253);
    }
}
