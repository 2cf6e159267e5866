/*
 * Plain 16-bit coordinate holders that store what they are given, with no check of order or range.
 */
#pragma once
#include <cstdint>

// Positions and rectangles of the text screen. A Rect is inclusive on all
// four sides.
struct Point {
    Point() = default;
    Point(int16_t x_, int16_t y_) : x(x_), y(y_) {}
    void Set(int16_t x_, int16_t y_)
    {
        x = x_;
        y = y_;
    }

    int16_t x = 0;
    int16_t y = 0;
};

struct Rect {
    Rect() = default;
    Rect(int16_t left_, int16_t top_, int16_t right_, int16_t bottom_)
        : left(left_), top(top_), right(right_), bottom(bottom_)
    {
    }
    void Set(int16_t left_, int16_t top_, int16_t right_, int16_t bottom_)
    {
        left = left_;
        top = top_;
        right = right_;
        bottom = bottom_;
    }
    // The + 1 counts both edges: 1 to 80 gives 80, and right one below left gives 0.
    int16_t Width() const { return static_cast<int16_t>(right - left + 1); }
    int16_t Height() const { return static_cast<int16_t>(bottom - top + 1); }

    // These defaults make a rectangle of one cell, not an empty one.
    int16_t left = 0;
    int16_t top = 0;
    int16_t right = 0;
    int16_t bottom = 0;
};
