#include "window/filecontrols.h"

#include "core/errors.h"

namespace qv::ui {

std::vector<FilterEntry> FilterEntries(std::string_view filter) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t bar = filter.find('|', start);
    parts.push_back(filter.substr(start, bar == std::string_view::npos ? bar : bar - start));
    if (bar == std::string_view::npos) {
      break;
    }
    start = bar + 1;
  }
  std::vector<FilterEntry> entries;
  for (std::size_t i = 0; i < parts.size(); i += 2) {
    if (parts[i].empty() && i + 1 >= parts.size()) {
      break;
    }
    entries.push_back(
        {std::string(parts[i]), i + 1 < parts.size() ? std::string(parts[i + 1]) : "*"});
  }
  return entries;
}

void DriveFolders::Open(const std::string& root,
                        const std::function<void(const std::string&)>& open) const {
  const auto last = last_.find(root);
  if (last != last_.end() && last->second != root) {
    try {
      open(last->second);
      return;
    } catch (const EInOutError&) {
      // The folder last shown has gone since: the drive's root then.
    }
  }
  open(root);
}

}  // namespace qv::ui
