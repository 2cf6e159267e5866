#pragma once
#include "screen/geometry.h"

#include <cstdint>

class View {
public:
    View();
    virtual ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;
    virtual void Draw();

    Rect rect;
};

// A framed, coloured text window. Its rect is in 1-based screen coordinates
// and includes the frame; the cursor counts from 0 inside the frame.
class Window : public View {
public:
    Window();
    Window(const Rect& bounds, uint8_t attribute);
    ~Window() override;
    void Draw() override;

    void SetColor(uint8_t attribute);
    void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Print without the formatting: the text as it is, cut as Print cuts.
    void Write(const char* text);
    void PrintAt(int column, int row, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    // align: 'c' centres, 'r' aligns right, 'l' starts at the first interior
    // column; any other character takes column as a 1-based interior column.
    void PrintAligned(int column, int row, char align, const char* format, ...)
        __attribute__((format(printf, 5, 6)));

    uint8_t color = 0x70;
    uint8_t curCol = 0;
    uint8_t curRow = 0;
};
