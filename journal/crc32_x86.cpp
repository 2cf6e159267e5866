// Folding with the carry-less multiply (PCLMULQDQ): the constants are the
// powers of x modulo the bit-reflected IEEE polynomial that a fold over 128,
// over 64, over 16 and over 8 and 4 bytes needs, and the Barrett pair for the
// last reduction. Built for the processor's features by attribute, chosen at run
// time, so the rest of the program needs no special flags.
#include "journal/crc32_host.h"

#if defined(__x86_64__)

#include <cpuid.h>
#include <immintrin.h>

#define VORTALIS_CLMUL __attribute__((target("pclmul,sse4.1")))
#define VORTALIS_WIDE __attribute__((target("vpclmulqdq,avx2,pclmul,sse4.1")))

namespace {
constexpr uint64_t kFold64Low = 0x0154442bd4, kFold64High = 0x01c6e41596;
constexpr uint64_t kFold16Low = 0x01751997d0, kFold16High = 0x00ccaa009e;
constexpr uint64_t kFold128Low = 0x01e88ef372, kFold128High = 0x014a7fe880;
constexpr uint64_t kFold4 = 0x0163cd6124;
constexpr uint64_t kPoly = 0x01db710641, kBarrett = 0x01f7011641;

VORTALIS_CLMUL inline __m128i Fold(__m128i x, __m128i k, __m128i next)
{
    const __m128i low = _mm_clmulepi64_si128(x, k, 0x00);
    const __m128i high = _mm_clmulepi64_si128(x, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

VORTALIS_CLMUL inline __m128i Load(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

} // namespace

bool JRN_HostCrcAvailable()
{
    // One question of the processor, asked when first needed: the compiler's
    // own feature probe asks dozens at every start, which a virtual machine
    // answers slowly.
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
        return false;
    }
    return (ecx & bit_PCLMUL) != 0 && (ecx & bit_SSE4_1) != 0;
}

namespace {

// 128 bits of running remainder and the rest of bytes (a multiple of 16) to
// the CRC's state: 16 bytes at a time, then to 64 bits and to 32 by Barrett's
// reduction.
VORTALIS_CLMUL inline uint32_t Finish(__m128i x1, const uint8_t* bytes, size_t size)
{
    const __m128i k = _mm_set_epi64x(static_cast<long long>(kFold16High), static_cast<long long>(kFold16Low));
    for (; size >= 16; size -= 16, bytes += 16) {
        x1 = Fold(x1, k, Load(bytes));
    }
    const __m128i mask = _mm_setr_epi32(~0, 0, ~0, 0);
    __m128i x2 = _mm_clmulepi64_si128(x1, k, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
    const __m128i k5 = _mm_set_epi64x(0, static_cast<long long>(kFold4));
    x2 = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask), k5, 0x00), x2);

    const __m128i poly = _mm_set_epi64x(static_cast<long long>(kBarrett), static_cast<long long>(kPoly));
    x2 = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask), poly, 0x10), mask);
    x2 = _mm_clmulepi64_si128(x2, poly, 0x00);
    x1 = _mm_xor_si128(x1, x2);
    return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

// Where the processor multiplies two lanes at once (VPCLMULQDQ on 256-bit
// registers), eight 16-byte lanes fold 128 bytes forward in step: about
// twice the bytes per cycle of the four lanes below.
VORTALIS_WIDE inline __m256i FoldWide(__m256i x, __m256i k, __m256i next)
{
    const __m256i low = _mm256_clmulepi64_epi128(x, k, 0x00);
    const __m256i high = _mm256_clmulepi64_epi128(x, k, 0x11);
    return _mm256_xor_si256(_mm256_xor_si256(high, low), next);
}

VORTALIS_WIDE inline __m256i LoadWide(const uint8_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// size is a multiple of 16, at least 128.
VORTALIS_WIDE uint32_t FoldEightLanes(uint32_t state, const uint8_t* bytes, size_t size)
{
    __m256i x[4];
    for (int i = 0; i < 4; ++i) {
        x[i] = LoadWide(bytes + 32 * i);
    }
    x[0] = _mm256_xor_si256(x[0], _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(state))));
    bytes += 128;
    size -= 128;
    const __m256i k = _mm256_set_epi64x(static_cast<long long>(kFold128High), static_cast<long long>(kFold128Low),
                                        static_cast<long long>(kFold128High), static_cast<long long>(kFold128Low));
    for (; size >= 128; size -= 128, bytes += 128) {
        for (int i = 0; i < 4; ++i) {
            x[i] = FoldWide(x[i], k, LoadWide(bytes + 32 * i));
        }
    }
    // The eight lanes in the order of their bytes, folded into the first.
    const __m128i k16 = _mm_set_epi64x(static_cast<long long>(kFold16High), static_cast<long long>(kFold16Low));
    __m128i x1 = _mm256_castsi256_si128(x[0]);
    x1 = Fold(x1, k16, _mm256_extracti128_si256(x[0], 1));
    for (int i = 1; i < 4; ++i) {
        x1 = Fold(x1, k16, _mm256_castsi256_si128(x[i]));
        x1 = Fold(x1, k16, _mm256_extracti128_si256(x[i], 1));
    }
    return Finish(x1, bytes, size);
}

bool WideAvailable()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0) {
        return false;
    }
    // The system must save the 256-bit registers (XCR0's SSE and AVX bits).
    unsigned xcrLow = 0, xcrHigh = 0;
    __asm__("xgetbv" : "=a"(xcrLow), "=d"(xcrHigh) : "c"(0));
    if ((xcrLow & 6) != 6 || __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) {
        return false;
    }
    return (ebx & bit_AVX2) != 0 && (ecx & bit_VPCLMULQDQ) != 0;
}
} // namespace

VORTALIS_CLMUL uint32_t JRN_HostCrcFold(uint32_t state, const uint8_t* bytes, size_t size)
{
    static const bool wide = WideAvailable();
    if (wide && size >= 256) {
        return FoldEightLanes(state, bytes, size);
    }
    __m128i x1 = _mm_xor_si128(Load(bytes), _mm_cvtsi32_si128(static_cast<int>(state)));
    __m128i x2 = Load(bytes + 16);
    __m128i x3 = Load(bytes + 32);
    __m128i x4 = Load(bytes + 48);
    bytes += 64;
    size -= 64;

    __m128i k = _mm_set_epi64x(static_cast<long long>(kFold64High), static_cast<long long>(kFold64Low));
    for (; size >= 64; size -= 64, bytes += 64) {
        x1 = Fold(x1, k, Load(bytes));
        x2 = Fold(x2, k, Load(bytes + 16));
        x3 = Fold(x3, k, Load(bytes + 32));
        x4 = Fold(x4, k, Load(bytes + 48));
    }

    k = _mm_set_epi64x(static_cast<long long>(kFold16High), static_cast<long long>(kFold16Low));
    x1 = Fold(x1, k, x2);
    x1 = Fold(x1, k, x3);
    x1 = Fold(x1, k, x4);
    return Finish(x1, bytes, size);
}

VORTALIS_CLMUL uint64_t JRN_HostCarrylessProduct(uint32_t a, uint32_t b)
{
    const __m128i product = _mm_clmulepi64_si128(_mm_cvtsi32_si128(static_cast<int>(a)),
                                                 _mm_cvtsi32_si128(static_cast<int>(b)), 0x00);
    return static_cast<uint64_t>(_mm_cvtsi128_si64(product));
}

#else

bool JRN_HostCrcAvailable()
{
    return false;
}

uint32_t JRN_HostCrcFold(uint32_t state, const uint8_t*, size_t)
{
    return state;
}

uint64_t JRN_HostCarrylessProduct(uint32_t, uint32_t)
{
    return 0;
}

#endif
