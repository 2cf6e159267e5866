#pragma once
// The installer's checked allocations: the transfer buffer and the frame
// tables. Each failure ends in "Out of Memory" at the caller.
#include <cstddef>
#include <cstdint>

// Test seam: while set, asked before each of these allocations; false makes
// it fail as when memory runs out. Null in the program.
using AllocationGate = bool (*)(size_t bytes);
extern AllocationGate appAllocationGate;

// Null when the memory cannot be had.
uint8_t* APP_Allocate(size_t bytes);
void APP_Release(uint8_t* block);

// The transfer buffer: every record and every entry passes through it whole,
// one at a time. It starts at 70000 bytes and grows to fit a larger one.
class TransferBuffer {
public:
    static constexpr size_t kInitialSize = 70000;

    TransferBuffer() = default;
    ~TransferBuffer() { APP_Release(data_); }
    TransferBuffer(const TransferBuffer&) = delete;
    TransferBuffer& operator=(const TransferBuffer&) = delete;

    // False when the memory cannot be had; the old block then stays.
    bool Reserve(size_t bytes);
    void Release();

    uint8_t* Data() const { return data_; }
    size_t Capacity() const { return capacity_; }

private:
    uint8_t* data_ = nullptr;
    size_t capacity_ = 0;
};
