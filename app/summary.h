#pragma once
// What a completed run did, told in one line on standard output once the
// screen is given back, so that it stays on the player's normal screen.
#include <cstdint>
#include <string>

enum class RunKind { kInstall, kBuild, kRestore };

struct RunSummary {
    RunKind kind = RunKind::kInstall;
    // Frames moved, and frames the table named that were not (a restore:
    // records put back, and records of the backup the WAD does not have).
    int32_t frames = 0;
    int32_t notFound = 0;
    // The file written, and the other one the line names: the backup of an
    // install, the WAD a build took its frames from.
    std::string target;
    std::string other;
    // A restore by name: records of the backup not put back (not found, or
    // a second copy of one), for which it is kept.
    int32_t left = 0;
};

std::string SUM_Line(const RunSummary& summary);

// The frames a frame table names, its runs of 0 or fewer frames counting 0.
int32_t SUM_TableFrames(const uint8_t* table);

// The run is complete: its line is kept for the end, and from here on the
// break key, or the end of the keys, ends the program as a key would.
void SUM_Complete(const RunSummary& summary);
// Prints the kept line, once; called when the screen has been given back.
void SUM_Print();
