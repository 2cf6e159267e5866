#pragma once

// The signals that concern the screen: Ctrl-Z (SIGTSTP), a resized terminal
// (SIGWINCH) and a continued process (SIGCONT). The handlers only note them
// and make TSIG_WakeFd() readable; the screen acts on them in the program's
// own flow, where ncurses may be called.
void TSIG_Install();
// Puts the previous handlers back.
void TSIG_Remove();
int TSIG_WakeFd();
// Empties the wake-up pipe, once a wait found it readable.
void TSIG_Drain();
// What was noted since the last call; false when nothing was.
bool TSIG_Take(bool& suspend, bool& resize);
// Stops the process as Ctrl-Z would have; returns once it is continued.
void TSIG_Stop();
