// What every system's batch commit shares: the flushes left to the batch
// first, then each replacement in turn.
#include "core/replacemany.h"

#include "core/errors.h"
#include "core/replacefile.h"

namespace qv {

std::string ChangedDuringBatchMessage(std::string_view path) {
  return std::string(path) + ": ha cambiado durante el lote; no se ha tocado";
}

void CommitMany(std::span<Commitment> batch, bool inOrder) {
  StagedReplacement::FlushTogether(batch);
  for (Commitment& c : batch) {
    try {
      c.replacement->Commit(c.contents, c.previous);
      c.committed = true;
    } catch (const ESkipped&) {
      // Left as another program made it: no failure, the batch goes on.
      c.error = std::current_exception();
    } catch (const Exception&) {
      c.error = std::current_exception();
      if (inOrder) {
        return;
      }
    }
  }
}

}  // namespace qv
