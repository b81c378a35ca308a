/*
 * Walks the tree depth first with its own stack of levels instead of recursion. Each folder is
 * visited before its subfolders are listed, and a level leaves the stack once its last subfolder
 * has been dealt with.
 */
#include "tree.h"

#include "core/errors.h"
#include "core/listing.h"
#include "core/statefile.h"

namespace {

// One level of the walk: a folder's subfolders and the next one to enter.
struct Level {
  std::string path;
  std::string relative;
  std::vector<std::string> subfolders;
  std::size_t next = 0;
};

}  // namespace

void WalkTree(const std::string& rootPath, std::vector<std::string> rootMaps,
              const std::function<bool(const TreeFolder&)>& visit,
              const std::function<void(const std::string& relative, const std::string&)>& failed) {
  std::vector<Level> stack;
  auto enter = [&](TreeFolder folder) -> bool {
    if (!visit(folder)) {
      return false;
    }
    Level level{folder.path, folder.relative, {}, 0};
    try {
      level.subfolders = qv::ListOwnSubfolders(folder.path);
    } catch (const qv::Exception& e) {
      // The folder's own maps have been visited by now, so the level is still pushed, with no
      // subfolders.
      failed(folder.relative, e.Message());
    }
    stack.push_back(std::move(level));
    return true;
  };
  if (!enter(TreeFolder{rootPath, "", std::move(rootMaps)})) {
    return;
  }
  while (!stack.empty()) {
    Level& top = stack.back();
    if (top.next == top.subfolders.size()) {
      stack.pop_back();
      continue;
    }
    // The index moves on before anything can fail, so each `continue` below goes to the next
    // sibling. `top` and `name` refer into the stack and may dangle once enter() pushes.
    const std::string& name = top.subfolders[top.next++];
    TreeFolder folder;
    folder.path = qv::JoinPath(top.path, name);
    folder.relative = top.relative + name + "/";
    try {
      folder.maps = qv::ListFiles(folder.path, "*.MAP");
      // A folder swapped for a link since it was listed is not followed.
      if (qv::CurrentDirectory() != folder.path) {
        continue;
      }
    } catch (const qv::Exception& e) {
      failed(folder.relative, e.Message());
      continue;
    }
    if (!enter(std::move(folder))) {
      return;
    }
  }
}
