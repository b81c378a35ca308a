// What the recording program (recorder_main.cpp) and its reader
// (recording.h) agree on: the environment that steers the program, and the
// files it leaves in its record folder.
//
// Each run takes the first free number n (it creates "<n>.started", which
// stays), writes its record to "<n>.part" and renames it to "<n>.run" once
// it is whole, and creates "<n>.done" as it ends. A record is a header line
// and then fields, each a name, a space, the length of its value in decimal,
// a line feed, the value's bytes and a line feed:
//
//   quelvar-record 1
//   program <length>   the name the program was started by (argv[0])
//   cwd <length>       its working directory
//   arg <length>       one per argument, in order
//   env <length>       one per environment variable, NAME=value
//
// so any byte can stand in any value.
#pragma once

namespace recorder {

// The folder the records go to (made when missing); without it nothing is
// recorded.
inline constexpr char kDirVar[] = "QUELVAR_RECORD_DIR";
// Seconds (a decimal number) to sleep before ending.
inline constexpr char kSleepVar[] = "QUELVAR_RECORD_SLEEP";
// When set, the sleep is only for a run whose last argument holds
// "/<value>." (or "\\<value>."), the program of that map.
inline constexpr char kSleepOnVar[] = "QUELVAR_RECORD_SLEEP_ON";
// The exit status (0 when not set).
inline constexpr char kExitVar[] = "QUELVAR_RECORD_EXIT";
// Exit statuses by map: "<stem>=<status>" entries separated by ";"; a run
// whose last argument holds "/<stem>." (or "\\<stem>.") ends with that
// status instead.
inline constexpr char kExitOnVar[] = "QUELVAR_RECORD_EXIT_ON";
// Signals by map, as kExitOnVar gives statuses: the run of that map raises
// the signal at itself once it is done.
inline constexpr char kSignalOnVar[] = "QUELVAR_RECORD_SIGNAL_ON";
// A signal the program ends by, raised at itself once it is done.
inline constexpr char kSignalVar[] = "QUELVAR_RECORD_SIGNAL";

// While the file "hold" is in the record folder, run n waits for "<n>.go"
// there (kHoldMilliseconds at most) before it ends.
inline constexpr char kHoldFile[] = "hold";
inline constexpr int kHoldMilliseconds = 10000;

inline constexpr char kHeader[] = "quelvar-record 1\n";
inline constexpr char kStarted[] = ".started";
inline constexpr char kPart[] = ".part";
inline constexpr char kRun[] = ".run";
inline constexpr char kDone[] = ".done";
inline constexpr char kGo[] = ".go";

}  // namespace recorder
