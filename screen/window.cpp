#include "screen/window.h"

#include "screen/console.h"
#include "screen/tvport.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {
// Every print formats into a buffer of this size: at most 119 characters;
// longer text is cut there.
constexpr size_t kFormatBuffer = 120;


void Format(char (&buffer)[kFormatBuffer], const char* format, std::va_list args)
    __attribute__((format(printf, 2, 0)));
void Copy(char (&buffer)[kFormatBuffer], std::string_view text)
{
    const size_t length = std::min(text.size(), kFormatBuffer - 1);
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}

void Format(char (&buffer)[kFormatBuffer], const char* format, std::va_list args)
{
    // Text without a directive comes out as it is: no formatting machinery.
    if (!std::strchr(format, '%')) {
        Copy(buffer, format);
        return;
    }
    if (std::vsnprintf(buffer, sizeof buffer, format, args) < 0) {
        buffer[0] = '\0';
    }
}

// The text (size bytes up to its NUL) at 1-based interior column x, row y,
// in the window's colour; the window's cursor follows it.
void WriteAt(Window& window, int x, int y, const char* text, size_t size)
{
    const ConPlace place{window.rect.left + 1, window.rect.top + 1, window.rect.right - 1,
                         window.rect.bottom - 1, window.color, x, y};
    int column = 0;
    int row = 0;
    ConWriteIn(place, text, size, column, row);
    window.curCol = static_cast<uint8_t>(column - 1);
    window.curRow = static_cast<uint8_t>(row - 1);
}
} // namespace

View::View() : rect(0, 0, 319, 199) {}

View::~View() = default;

void View::Draw() {}

Window::Window()
{
    rect.Set(1, 1, 80, 25);
}

Window::Window(const Rect& bounds, uint8_t attribute) : color(attribute)
{
    rect = bounds;
}

Window::~Window() = default;

void Window::Draw()
{
    ConSetWindow(rect.left, rect.top, rect.right, rect.bottom);
    const auto x0 = static_cast<int16_t>(rect.left - 1);
    const auto y0 = static_cast<int16_t>(rect.top - 1);
    const int w = rect.right - rect.left;
    const int h = rect.bottom - rect.top;
    ScreenPort& port = *screenPort;
    // A black background leaves what was under the window visible.
    if (color & 0xF0) {
        port.Fill(rect.left, rect.top, static_cast<int16_t>(rect.right - 2),
                  static_cast<int16_t>(rect.bottom - 2), static_cast<uint16_t>((color << 8) | 0x20));
    }
    port.SetColor(color);
    port.PutChar(x0, y0, 218);
    for (int i = 1; i < w; ++i) {
        port.PutChar(static_cast<int16_t>(x0 + i), y0, 196);
        port.PutChar(static_cast<int16_t>(x0 + i), static_cast<int16_t>(y0 + h), 196);
    }
    port.PutChar(static_cast<int16_t>(x0 + w), y0, 191);
    for (int i = 1; i < h; ++i) {
        port.PutChar(x0, static_cast<int16_t>(y0 + i), 179);
        port.PutChar(static_cast<int16_t>(x0 + w), static_cast<int16_t>(y0 + i), 179);
    }
    port.PutChar(x0, static_cast<int16_t>(y0 + h), 192);
    port.PutChar(static_cast<int16_t>(x0 + w), static_cast<int16_t>(y0 + h), 217);
}

void Window::SetColor(uint8_t attribute)
{
    color = attribute;
}

void Window::Print(const char* format, ...)
{
    char buffer[kFormatBuffer];
    std::va_list args;
    va_start(args, format);
    Format(buffer, format, args);
    va_end(args);
    WriteAt(*this, curCol + 1, curRow + 1, buffer, std::strlen(buffer));
}

namespace {
// A text too long for one print, cut as Print cuts it: apart, so that the
// common print needs no buffer.
__attribute__((noinline)) void WriteCut(Window& window, const char* text)
{
    char buffer[kFormatBuffer];
    Copy(buffer, text);
    WriteAt(window, window.curCol + 1, window.curRow + 1, buffer, kFormatBuffer - 1);
}
} // namespace

void Window::Write(const char* text)
{
    if (const size_t size = strnlen(text, kFormatBuffer); size < kFormatBuffer) {
        WriteAt(*this, curCol + 1, curRow + 1, text, size);
        return;
    }
    WriteCut(*this, text);
}

void Window::PrintAt(int column, int row, const char* format, ...)
{
    char buffer[kFormatBuffer];
    std::va_list args;
    va_start(args, format);
    Format(buffer, format, args);
    va_end(args);
    WriteAt(*this, column + 1, row + 1, buffer, std::strlen(buffer));
}

void Window::PrintAligned(int column, int row, char align, const char* format, ...)
{
    char buffer[kFormatBuffer];
    std::va_list args;
    va_start(args, format);
    Format(buffer, format, args);
    va_end(args);
    const int16_t width = rect.Width();
    const auto length = static_cast<int16_t>(std::strlen(buffer));
    int x = column;
    switch (align) {
    case 'c':
        // Unsigned on purpose: a text wider than the window lands far
        // outside it, the move is refused, and it starts top-left.
        x = static_cast<uint16_t>(width - length) >> 1;
        break;
    case 'r':
        x = width - 2 - length;
        break;
    case 'l':
        // The first interior column, whatever the window's own position.
        x = 1;
        break;
    default:
        break;
    }
    WriteAt(*this, x, row + 1, buffer, std::strlen(buffer));
}
