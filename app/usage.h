#pragma once

#include <string>

// The options that answer and end the program before the screen is touched:
// --help (or -h) and --version, as the first argument; any other first
// argument that begins with "-" but --make and --restore is refused with one
// line on standard error. Returns the exit status when argv[1] is one of
// them (0; 1 when the text could not be written; 2 for an unknown option),
// -1 otherwise: the program then starts as usual.
int APP_InfoOption(int argc, const char* const* argv);
// Whether the argument is exactly the long option.
bool APP_ModeOption(const char* argument, const char* option);
// The text with every byte outside printable ASCII (and "\\") as \xNN.
std::string APP_Printable(const char* text);
