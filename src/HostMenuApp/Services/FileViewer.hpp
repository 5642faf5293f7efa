#pragma once

#include <filesystem>

namespace vemora {

// The desktop's file manager. Called on the GUI thread; returns at once.
class FileViewer {
 public:
  virtual ~FileViewer() = default;

  // Shows `item` selected in a file manager window. Nothing is created: a path
  // that does not exist is asked for all the same.
  virtual void showItem(const std::filesystem::path& item) = 0;
};

}  // namespace vemora
