// The walk of a tree of folders for --recursive: the folder first, then each
// subfolder's tree in listing order; hidden folders and symbolic links to
// folders are left out. Only the listings along the path being walked are
// held, never the whole tree.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct TreeFolder {
  std::string path;               // the folder as the system names it
  std::string relative;           // its path from the root, with a final "/" ("" for the root)
  std::vector<std::string> maps;  // its maps, in list order
};

// Walks the tree whose root `root` has been listed already (its maps in
// `rootMaps`, its path as the system names it in `rootPath`). Every folder is
// listed as the file list lists it, which makes it the current directory,
// and handed to `visit`; returning false stops the walk. A folder that cannot
// be listed is handed to `failed` with its relative path and the message, and
// its tree is left out.
void WalkTree(const std::string& rootPath, std::vector<std::string> rootMaps,
              const std::function<bool(const TreeFolder&)>& visit,
              const std::function<void(const std::string& relative, const std::string&)>& failed);
