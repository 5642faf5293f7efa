#pragma once

#include "HostMenuApp/Services/FileViewer.hpp"
#include "MacHostCore/Async/PlatformThread.hpp"

namespace vemora {

// The session's file manager through its standard D-Bus interface
// (org.freedesktop.FileManager1.ShowItems), started by the bus when it is not
// running. No shell and no other program is involved. The call runs on a thread
// of its own; a failure is one line on standard error.
class FileManager1Viewer final : public FileViewer {
 public:
  FileManager1Viewer();
  // Waits for a call in flight, which is bounded by its time-out.
  ~FileManager1Viewer() override = default;

  void showItem(const std::filesystem::path& item) override;

 private:
  PlatformThread thread_;
};

}  // namespace vemora
