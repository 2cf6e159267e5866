#pragma once
// Where a procedure (app/install.cpp, build.cpp, restore.cpp) tells its
// progress, one line per record, and its end. The procedure does the work;
// whoever implements this only draws (ProgressWindow, app/mainwindow.h).
#include <cstdint>

class ProgressSink {
public:
    // An install's first pass: the originals of total frames going into the
    // backup, done of them there so far (from 0 up to total), then made
    // durable...
    virtual void Saving(int32_t /*done*/, int32_t /*total*/) {}
    // ...and that pass is over: what it showed goes, the lines follow.
    virtual void Saved() {}
    // A record's line: its 8-byte name field (not terminated when 8
    // characters long) as the work on it begins...
    virtual void Reading(const char* name) = 0;
    // ...and as its data go out, which ends the line.
    virtual void Writing() = 0;
    // A line for a record that is not there; it ends the line.
    virtual void NotFound(const char* name) = 0;
    // A key awaited, its prompt on the line.
    virtual void Pause() = 0;
    // The run is complete: its end is shown and, as by Pause, a key awaited.
    virtual void Done() = 0;

protected:
    ProgressSink() = default;
    ~ProgressSink() = default;
    ProgressSink(const ProgressSink&) = default;
    ProgressSink& operator=(const ProgressSink&) = default;
};
