#include "screen/console.h"

#include "core/break_posix.h"
#include "screen/console_host.h"
#include "screen/terminal.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {
struct Console {
    int left = 1;
    int top = 1;
    int right = kScreenColumns;
    int bottom = kScreenRows;
    int x = 1; // absolute, 1-based
    int y = 1;
    uint8_t attribute = 0x07;
    int pendingScan = -1;
    // Scrolling only turns the window's rows: its row y is kept in the
    // cells' row top + (y - top + turned) mod height until CON_Settle puts
    // them in place, so a line costs one blanked row, not the whole window.
    int turned = 0;
};
Console con;

int Height()
{
    return con.bottom - con.top + 1;
}

uint16_t* CellAt(int x, int y)
{
    // Both terms are below the height: one subtraction wraps it.
    int row = y - con.top + con.turned;
    if (row >= Height()) {
        row -= Height();
    }
    return &videoMemory[(con.top + row - 1) * kScreenColumns + (x - 1)];
}

void ScrollUp()
{
    con.turned = con.turned + 1 == Height() ? 0 : con.turned + 1;
    // A row of blanks kept for the attribute in use: one copy per line. No
    // blank is 0, so the first line fills it.
    static uint16_t blanks[kScreenColumns];
    static uint16_t blanksCell = 0;
    const uint16_t blank = static_cast<uint16_t>((con.attribute << 8) | ' ');
    if (blanksCell != blank) {
        std::fill_n(blanks, kScreenColumns, blank);
        blanksCell = blank;
    }
    std::memcpy(CellAt(con.left, con.bottom), blanks,
                static_cast<size_t>(con.right - con.left + 1) * sizeof(uint16_t));
}

void LineFeed()
{
    if (con.y < con.bottom) {
        ++con.y;
    } else {
        ScrollUp();
    }
}
} // namespace

void CON_Settle()
{
    if (con.turned == 0) {
        return;
    }
    const int height = Height();
    const size_t width = static_cast<size_t>(con.right - con.left + 1);
    uint16_t rows[kScreenRows][kScreenColumns];
    for (int y = 0; y < height; ++y) {
        std::memcpy(rows[y], CellAt(con.left, con.top + y), width * sizeof(uint16_t));
    }
    con.turned = 0;
    for (int y = 0; y < height; ++y) {
        std::memcpy(CellAt(con.left, con.top + y), rows[y], width * sizeof(uint16_t));
    }
}

void CON_ModeSet()
{
    // Every cell is rewritten: nothing of the turned rows is left to settle.
    con.turned = 0;
    for (uint16_t& cell : videoMemory) {
        cell = 0x0720;
    }
    con.left = 1;
    con.top = 1;
    con.right = kScreenColumns;
    con.bottom = kScreenRows;
    con.x = 1;
    con.y = 1;
}

void CON_CursorCell(int& column, int& row)
{
    column = con.x - 1;
    row = con.y - 1;
}

namespace {
void SetWindow(int left, int top, int right, int bottom)
{
    // The window in use, as every print into a window asks for it again.
    if (left == con.left && top == con.top && right == con.right && bottom == con.bottom) {
        con.x = left;
        con.y = top;
        return;
    }
    if (left < 1 || top < 1 || right > kScreenColumns || bottom > kScreenRows || left > right ||
        top > bottom) {
        return;
    }
    CON_Settle();
    con.left = left;
    con.top = top;
    con.right = right;
    con.bottom = bottom;
    con.x = left;
    con.y = top;
}

void SetBackground(int value)
{
    con.attribute = static_cast<uint8_t>((con.attribute & 0x8F) | ((value & 0x07) << 4));
}

void SetForeground(int value)
{
    con.attribute = static_cast<uint8_t>((con.attribute & 0x70) | (value & 0x8F));
}

void MoveCursor(int x, int y)
{
    if (x < 1 || y < 1 || x > con.right - con.left + 1 || y > con.bottom - con.top + 1) {
        return;
    }
    con.x = con.left + x - 1;
    con.y = con.top + y - 1;
}

// The bytes ConWrite shows as they are: all but NUL, BEL, BS, LF and CR,
// which it acts on.
struct OrdinaryBytes {
    constexpr OrdinaryBytes()
    {
        for (bool& entry : table) {
            entry = true;
        }
        for (const char control : {'\0', '\a', '\b', '\n', '\r'}) {
            table[static_cast<uint8_t>(control)] = false;
        }
    }
    bool table[256] = {};
};
constexpr OrdinaryBytes kOrdinary;

// How many of the first limit bytes at text are ordinary: eight at a time
// while none is CR or below (the highest control byte), then one by one.
int OrdinaryRun(const char* text, int limit)
{
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    int length = 0;
    for (; length + 8 <= limit; length += 8) {
        uint64_t bytes = 0;
        std::memcpy(&bytes, text + length, sizeof bytes);
        if (((bytes - kOnes * ('\r' + 1)) & ~bytes & (kOnes * 0x80)) != 0) {
            break;
        }
    }
    while (length < limit && kOrdinary.table[static_cast<uint8_t>(text[length])]) {
        ++length;
    }
    return length;
}

void StoreCells(uint16_t* cell, const char* text, int length, uint16_t high)
{
    int i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i attribute = _mm_set1_epi16(static_cast<short>(high));
    for (; i + 8 <= length; i += 8) {
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(text + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cell + i),
                         _mm_or_si128(_mm_unpacklo_epi8(bytes, zero), attribute));
    }
#endif
    for (; i < length; ++i) {
        cell[i] = static_cast<uint16_t>(high | static_cast<uint8_t>(text[i]));
    }
}

// size: the text's length, up to its NUL.
void WriteText(const char* text, size_t size)
{
    const char* p = text;
    const char* const end = text + size;
    while (*p) {
        const auto byte = static_cast<uint8_t>(*p);
        switch (byte) {
        case '\a':
            TERM_Bell();
            ++p;
            break;
        case '\b':
            if (con.x > con.left) {
                --con.x;
            }
            ++p;
            break;
        case '\n':
            LineFeed();
            ++p;
            break;
        case '\r':
            con.x = con.left;
            ++p;
            break;
        default: {
            // The ordinary characters up to the row's end in one go: measured
            // first, then stored in a loop with nothing else in it.
            const int room = con.right - con.x + 1;
            const int length = 1 + OrdinaryRun(p + 1, std::min<int>(room, static_cast<int>(end - p)) - 1);
            StoreCells(CellAt(con.x, con.y), p, length, static_cast<uint16_t>(con.attribute << 8));
            p += length;
            if (length == room) {
                con.x = con.left;
                LineFeed();
            } else {
                con.x += length;
            }
            break;
        }
        }
    }
    TERM_Changed();
}
} // namespace

void ConSetWindow(int left, int top, int right, int bottom)
{
    BRK_Check();
    SetWindow(left, top, right, bottom);
}

void ConSetBackground(int value)
{
    BRK_Check();
    SetBackground(value);
}

void ConSetForeground(int value)
{
    BRK_Check();
    SetForeground(value);
}

void ConMoveCursor(int x, int y)
{
    BRK_Check();
    MoveCursor(x, y);
}

void ConWrite(const char* text)
{
    BRK_Check();
    if (text) {
        WriteText(text, std::strlen(text));
    }
}

void ConWriteIn(const ConPlace& place, const char* text, size_t size, int& column, int& row)
{
    BRK_Check();
    SetWindow(place.left, place.top, place.right, place.bottom);
    SetBackground(place.attribute >> 4);
    SetForeground(place.attribute);
    MoveCursor(place.x, place.y);
    WriteText(text, size);
    column = con.x - con.left + 1;
    row = con.y - con.top + 1;
}

int ConCursorColumn()
{
    BRK_Check();
    return con.x - con.left + 1;
}

int ConCursorRow()
{
    BRK_Check();
    return con.y - con.top + 1;
}

int ConReadKey()
{
    BRK_Check();
    if (con.pendingScan >= 0) {
        const int scan = con.pendingScan;
        con.pendingScan = -1;
        return scan;
    }
    const uint16_t key = TERM_ReadKeystroke();
    const int character = key & 0xFF;
    if (character == 0) {
        con.pendingScan = key >> 8;
    }
    return character;
}
