// What every system's batch commit shares: the flushes left to the batch
// first, then each replacement in turn.
#include "core/replacemany.h"

#include "core/errors.h"

namespace qv {

void CommitMany(std::span<Commitment> batch, bool inOrder) {
  StagedReplacement::FlushTogether(batch);
  for (Commitment& c : batch) {
    try {
      c.replacement->Commit(c.contents, c.previous);
      c.committed = true;
    } catch (const Exception&) {
      c.error = std::current_exception();
      if (inOrder) {
        return;
      }
    }
  }
}

}  // namespace qv
