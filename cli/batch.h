// quelvar-cli's batch: every listed map of the folder, relabelled (or
// planned) and given its program, as the window's batch does.
#pragma once

#include "options.h"

// Runs the batch that `options` asks for; returns the exit status. Ctrl-C
// and SIGTERM stop it after the map in progress.
int RunBatch(const Options& options);
