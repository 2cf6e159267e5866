#pragma once

// The options that answer on standard output and end the program before the
// screen is touched: --help (or -h) and --version, as the first argument.
// Returns the exit status when argv[1] is one of them (0, or 1 when the text
// could not be written), -1 otherwise: the program then starts as usual.
int APP_InfoOption(int argc, const char* const* argv);
