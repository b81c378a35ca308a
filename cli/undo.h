// quelvar-cli --history and --undo: the kept batches, and giving one back.
#pragma once

// Lists the kept batches on standard output, oldest first: number, date,
// folder, maps (and which batch an undo undid). Returns the exit status.
int RunHistory();

// Undoes the batch `batch` (0: the last one). Returns the exit status.
int RunUndo(int batch);
