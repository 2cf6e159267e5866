// PageBuffer on POSIX: a large buffer mapped on its own, aligned to the
// large page and asked for them; a small one from the heap.
#include "journal/pagebuffer.h"

#include <new>
#include <sys/mman.h>
#include <utility>

namespace {
// Large pages on the hosts that have them (x86-64, and most others' default).
constexpr size_t kLargePage = size_t{2} << 20;
// Smaller buffers come from the heap: a large page for them would hold more
// memory than they fill.
constexpr size_t kMappedFrom = size_t{1} << 20;
} // namespace

PageBuffer::PageBuffer(size_t size)
{
    if (size >= kMappedFrom) {
        const size_t whole = (size + kLargePage - 1) / kLargePage * kLargePage;
        // One large page more, so that the bytes can start on a boundary.
        void* pages = mmap(nullptr, whole + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages != MAP_FAILED) {
            const auto base = reinterpret_cast<uintptr_t>(pages);
            const uintptr_t aligned = (base + kLargePage - 1) / kLargePage * kLargePage;
            mapped_ = pages;
            mappedSize_ = whole + kLargePage;
            data_ = reinterpret_cast<uint8_t*>(aligned);
            size_ = size;
            // A hint: where the host has no large pages, small ones come.
            madvise(data_, whole, MADV_HUGEPAGE);
            return;
        }
    }
    small_.reset(new (std::nothrow) uint8_t[size > 0 ? size : 1]);
    if (small_) {
        data_ = small_.get();
        size_ = size;
    }
}

PageBuffer::~PageBuffer()
{
    Free();
}

PageBuffer::PageBuffer(PageBuffer&& other) noexcept
{
    *this = std::move(other);
}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept
{
    if (this != &other) {
        Free();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_ = std::exchange(other.mapped_, nullptr);
        mappedSize_ = std::exchange(other.mappedSize_, 0);
        small_ = std::move(other.small_);
    }
    return *this;
}

void PageBuffer::Free()
{
    if (mapped_) {
        munmap(mapped_, mappedSize_);
        mapped_ = nullptr;
    }
    small_.reset();
    data_ = nullptr;
    size_ = 0;
}
