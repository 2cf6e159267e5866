#pragma once
// Bytes that are filled whole soon after they are made: their pages come
// in at once (in large pages where the host has them), since taking a fault
// for each small page costs more than the copy that fills it.
#include <cstddef>
#include <cstdint>
#include <memory>

class PageBuffer {
public:
    PageBuffer() = default;
    // size bytes; none (Data() null) when the memory is not there.
    explicit PageBuffer(size_t size);
    ~PageBuffer();
    PageBuffer(PageBuffer&& other) noexcept;
    PageBuffer& operator=(PageBuffer&& other) noexcept;
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;

    uint8_t* Data() const { return data_; }
    size_t Size() const { return size_; }

private:
    void Free();

    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    // Where the bytes were mapped (null: they come from the heap, in small_).
    void* mapped_ = nullptr;
    size_t mappedSize_ = 0;
    std::unique_ptr<uint8_t[]> small_;
};
