#pragma once
#include <cstdint>

// Host stand-in for the DOS break interrupt. Ctrl-C (SIGINT), the quit key
// (SIGQUIT), SIGTERM, SIGHUP and every other signal from outside whose
// default would end the program (SIGALRM, SIGUSR1, SIGPWR, ...) only record
// a request here; the installed handler runs later in the program's own
// flow, at the next console or file service call. SIGPIPE and SIGXFSZ are
// ignored: the write they would end the program at fails instead.
using BreakHandler = int16_t (*)();

// The first call takes the signals for the life of the process; each call
// sets who answers a break (null: it is held until a later call).
void BRK_Install(BreakHandler handler);
// Calls the handler when a break was requested; the handler does not return.
void BRK_Check();
bool BRK_Pending();
// Readable once a break was requested, so blocking waits can poll on it.
int BRK_WakeFd();
