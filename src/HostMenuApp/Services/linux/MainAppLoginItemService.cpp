#include "HostMenuApp/Services/linux/MainAppLoginItemService.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>

#include <cerrno>
#include <span>
#include <stdexcept>
#include <system_error>

#include "Base/Support/HomeFolder.hpp"
#include "Base/Support/LineSafeText.hpp"
#include "Base/Support/PathSafety.hpp"
#include "Base/Support/PrivateFile.hpp"
#include "Base/Support/PrivateFolder.hpp"
#include "Base/Support/ProgramFolder.hpp"
#include "Base/Support/RegularFile.hpp"
#include "Base/Support/UniqueHandle.hpp"
#include "Base/linux/GLibHandles.hpp"
#include "HostMenuApp/Support/L10n.hpp"

namespace vemora {

namespace {

using KeyFileOwner = UniqueHandle<GKeyFile, g_key_file_free>;

constexpr const char* entryGroup = "Desktop Entry";
// The entry is the user's own small file; anything larger is not ours.
constexpr std::size_t entrySizeLimit = 64 * 1024;

// One argument of an Exec line: always quoted, with the characters that stay
// special inside quotes escaped.
std::string quotedExecArgument(std::string_view argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// A string value of a desktop entry: its escapes (a backslash is itself one).
std::string escapedValue(std::string_view value) {
  std::string escaped;
  for (char c : value) {
    switch (c) {
      case '\\':
        escaped += "\\\\";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\t':
        escaped += "\\t";
        break;
      case '\r':
        escaped += "\\r";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

std::optional<bool> storedBoolean(GKeyFile* entry, const char* key) {
  GError* error = nullptr;
  gboolean value = g_key_file_get_boolean(entry, entryGroup, key, &error);
  if (error != nullptr) {
    g_error_free(error);
    return std::nullopt;
  }
  return value != FALSE;
}

}  // namespace

MainAppLoginItemService::MainAppLoginItemService()
    : MainAppLoginItemService(userAutostartDirectory(), ProgramFolder::program().value_or(std::filesystem::path())) {}

MainAppLoginItemService::MainAppLoginItemService(std::filesystem::path autostartDirectory,
                                                 std::filesystem::path executable, ProgramCheck whyOthersCouldReplace)
    : autostartDirectory_(std::move(autostartDirectory)),
      executable_(std::move(executable)),
      whyOthersCouldReplace_(std::move(whyOthersCouldReplace)) {}

std::optional<std::string> MainAppLoginItemService::whyOthersCouldReplaceProgram(const std::filesystem::path& program) {
  const std::string named = "the program " + lineSafe(program.string());
  struct stat status {};
  if (::stat(program.c_str(), &status) != 0) {
    return named + " cannot be checked: " + std::error_code(errno, std::generic_category()).message();
  }
  if (auto why =
          PathSafety::whoElseCanChange(PathSafety::Looked::at(status, program), PathSafety::StickyFolders::expose)) {
    return named + ", which " + *why + ", is not safe to start at every login";
  }
  if (auto folder = PathSafety::firstUnsafeFolderAbove(program, PathSafety::StickyFolders::expose)) {
    return named + " lies under " + *folder + ": once it is gone, another user could put a program at its path";
  }
  return std::nullopt;
}

std::filesystem::path MainAppLoginItemService::userAutostartDirectory() { return xdgConfigHome() / "autostart"; }

std::optional<std::string> MainAppLoginItemService::execCommand() const {
  const std::string path = executable_.string();
  if (path.empty() || !g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr)) return std::nullopt;
  for (unsigned char c : path) {
    // A percent sign would have to be written as a field code's escape, which
    // GLib's launchers do not undo when they look for the program: the entry
    // would never start.
    if (c < 0x20 || c == 0x7f || c == '%') return std::nullopt;
  }
  return quotedExecArgument(path);
}

std::optional<FileDescriptor> MainAppLoginItemService::checkedFolder() const {
  PathSafety::FolderOnTheWay found = PathSafety::openFolderOf(entryFile(), PathSafety::StickyFolders::protect);
  if (found.refusal || !found.folder) return std::nullopt;
  return std::move(found.folder);
}

bool MainAppLoginItemService::isEnabled() const {
  std::optional<std::string> command = execCommand();
  std::optional<FileDescriptor> folder = checkedFolder();
  if (!command || !folder) return false;
  Bytes text;
  try {
    std::optional<RegularFile> file = RegularFile::openAt(folder->get(), entryFile(), O_RDONLY | O_NOFOLLOW);
    if (!file) return false;
    text = file->read(entrySizeLimit + 1);
  } catch (const std::filesystem::filesystem_error&) {
    return false;
  }
  if (text.size() > entrySizeLimit) return false;

  KeyFileOwner entry(g_key_file_new());
  if (!g_key_file_load_from_data(entry.get(), reinterpret_cast<const char*>(text.data()), text.size(), G_KEY_FILE_NONE,
                                 nullptr)) {
    return false;
  }
  GStringOwner exec(g_key_file_get_string(entry.get(), entryGroup, "Exec", nullptr));
  if (!exec || *command != exec.get()) return false;
  // The desktop's own ways of keeping an entry from starting.
  return storedBoolean(entry.get(), "Hidden") != true &&
         storedBoolean(entry.get(), "X-GNOME-Autostart-enabled") != false;
}

void MainAppLoginItemService::setEnabled(bool enabled) {
  if (enabled == isEnabled()) return;
  if (!enabled) {
    // Only what isEnabled() read: in a folder that passed the check, through
    // its descriptor.
    std::optional<FileDescriptor> folder = checkedFolder();
    if (folder && ::unlinkat(folder->get(), std::string(entryName).c_str(), 0) != 0 && errno != ENOENT) {
      throw std::filesystem::filesystem_error("Could not remove the entry", entryFile(),
                                              std::error_code(errno, std::generic_category()));
    }
    return;
  }
  // No /proc: the kernel did not say where this program lies.
  if (executable_.empty()) throw std::runtime_error("Open at login stays off: this program's own path cannot be read.");
  std::optional<std::string> command = execCommand();
  if (!command) {
    throw std::runtime_error("The program's path \"" + lineSafe(executable_.string()) +
                             "\" cannot be written into a desktop entry.");
  }
  if (std::optional<std::string> why = whyOthersCouldReplace_(executable_)) {
    throw std::runtime_error("Open at login stays off: " + *why + ".");
  }
  const std::string text = "[Desktop Entry]\nType=Application\nName=" + escapedValue(L10n::string("app_name")) +
                           "\nExec=" + escapedValue(*command) + "\n";
  // The entry starts a program at every login: it is written only into a
  // folder that no one else could change, as our own folders are, never
  // through another user's link. Other programs' entries there are theirs.
  FileDescriptor folder;
  try {
    folder = PrivateFolder::make(autostartDirectory_, "autostart folder", {}, PrivateFolder::Contents::shared);
  } catch (const PrivateFolderError& error) {
    const std::string why = error.what();
    throw std::runtime_error("Open at login stays off: " + why + (why.ends_with('.') ? "" : "."));
  }
  PrivateFile::replaceIn(folder.get(), entryFile(),
                         std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace vemora
