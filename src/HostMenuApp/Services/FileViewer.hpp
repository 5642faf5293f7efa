#pragma once

#include <filesystem>
#include <functional>

namespace vemora {

// The desktop's file manager. Called on the GUI thread; returns at once.
class FileViewer {
 public:
  virtual ~FileViewer() = default;

  // Shows `item` in a file manager window, selected where the file manager can
  // do that. Nothing is created: a path that does not exist is asked for all the
  // same. `done` is called once, from any thread, with whether it was shown.
  virtual void showItem(const std::filesystem::path& item, std::function<void(bool shown)> done) = 0;
};

}  // namespace vemora
