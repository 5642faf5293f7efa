#pragma once

#include "Base/Async/PlatformThread.hpp"
#include "HostMenuApp/Services/FileViewer.hpp"

namespace vemora {

// The session's file manager through its standard D-Bus interface
// (org.freedesktop.FileManager1.ShowItems), started by the bus when it is not
// running. Many desktops have no such service, so where none answers the item
// itself is opened with the desktop's default handler for it (GIO's, as
// mimeapps.list chooses; for a folder, its file manager). No shell is
// involved. The work runs on a thread of its own; each failure is one line on
// standard error.
class FileManager1Viewer final : public FileViewer {
 public:
  FileManager1Viewer();
  // Waits for a request in flight, which is bounded by its time-out.
  ~FileManager1Viewer() override = default;

  void showItem(const std::filesystem::path& item, std::function<void(bool shown)> done) override;

 private:
  PlatformThread thread_;
};

}  // namespace vemora
