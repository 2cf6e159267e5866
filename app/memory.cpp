#include "app/memory.h"

#include <cstdlib>

AllocationGate appAllocationGate = nullptr;

uint8_t* APP_Allocate(size_t bytes)
{
    if (appAllocationGate && !appAllocationGate(bytes)) {
        return nullptr;
    }
    // One byte at least, so an empty block is still a block.
    return static_cast<uint8_t*>(std::malloc(bytes == 0 ? 1 : bytes));
}

void APP_Release(uint8_t* block)
{
    std::free(block);
}

bool TransferBuffer::Reserve(size_t bytes)
{
    if (data_ && bytes <= capacity_) {
        return true;
    }
    // The old contents are never needed after a growth: the buffer grows only
    // before a new record or entry is read into it.
    uint8_t* block = APP_Allocate(bytes);
    if (!block) {
        return false;
    }
    APP_Release(data_);
    data_ = block;
    capacity_ = bytes;
    return true;
}

void TransferBuffer::Release()
{
    APP_Release(data_);
    data_ = nullptr;
    capacity_ = 0;
}
