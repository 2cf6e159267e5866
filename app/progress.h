#pragma once
// Where a procedure tells its progress, one line per record, and its end.
// The procedure does the work; whoever implements this only draws.
class ProgressSink {
public:
    // A record's line: its 8-byte name field (not terminated when 8
    // characters long) as the work on it begins...
    virtual void Reading(const char* name) = 0;
    // ...and as its data go out, which ends the line.
    virtual void Writing() = 0;
    virtual void NotFound(const char* name) = 0;
    // The run is complete: its end is shown and a key awaited.
    virtual void Done() = 0;

protected:
    ProgressSink() = default;
    ~ProgressSink() = default;
    ProgressSink(const ProgressSink&) = default;
    ProgressSink& operator=(const ProgressSink&) = default;
};
