#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace vemora::test {

// A desktop's default application for folders, as GIO finds it: a desktop entry
// under `dataHome` (XDG_DATA_HOME) chosen in `configHome`'s mimeapps.list
// (XDG_CONFIG_HOME). Its program writes the path it was given to `opened`,
// whole or not at all.
class FolderHandler {
 public:
  FolderHandler(const std::filesystem::path& dataHome, const std::filesystem::path& configHome,
                std::filesystem::path opened)
      : opened_(std::move(opened)) {
    std::filesystem::create_directories(dataHome / "applications");
    std::filesystem::create_directories(configHome);
    const std::filesystem::path program = dataHome / "open-folder";
    std::ofstream(program) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << opened_.string() << ".part'\nmv '"
                           << opened_.string() << ".part' '" << opened_.string() << "'\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    std::ofstream(dataHome / "applications" / "test-folder-opener.desktop")
        << "[Desktop Entry]\nType=Application\nName=Folder opener\nExec=" << program.string()
        << " %u\nMimeType=inode/directory;\n";
    std::ofstream(configHome / "mimeapps.list")
        << "[Default Applications]\ninode/directory=test-folder-opener.desktop\n";
  }

  bool opened() const { return std::filesystem::exists(opened_); }
  // The path the program was given; empty until it has run.
  std::string openedPath() const {
    std::ifstream file(opened_);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

 private:
  std::filesystem::path opened_;
};

}  // namespace vemora::test
