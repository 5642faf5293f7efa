#include "HostMenuApp/Services/linux/MainAppLoginItemService.hpp"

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
#include "Base/Support/UniqueHandle.hpp"
#include "Base/linux/GLibHandles.hpp"
#include "HostMenuApp/Support/L10n.hpp"

namespace vemora {

namespace {

using KeyFileOwner = UniqueHandle<GKeyFile, g_key_file_free>;

constexpr const char* entryGroup = "Desktop Entry";
// The entry is the user's own small file; anything larger is not ours.
constexpr std::uintmax_t entrySizeLimit = 64 * 1024;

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
  if (auto why = PathSafety::whoElseCanChange(status, PathSafety::StickyFolders::expose)) {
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

bool MainAppLoginItemService::isEnabled() const {
  std::optional<std::string> command = execCommand();
  std::error_code error;
  const std::filesystem::path file = entryFile();
  if (!command || !std::filesystem::is_regular_file(file, error)) return false;
  if (std::filesystem::file_size(file, error) > entrySizeLimit || error) return false;

  KeyFileOwner entry(g_key_file_new());
  if (!g_key_file_load_from_file(entry.get(), file.c_str(), G_KEY_FILE_NONE, nullptr)) return false;
  GStringOwner exec(g_key_file_get_string(entry.get(), entryGroup, "Exec", nullptr));
  if (!exec || *command != exec.get()) return false;
  // The desktop's own ways of keeping an entry from starting.
  return storedBoolean(entry.get(), "Hidden") != true &&
         storedBoolean(entry.get(), "X-GNOME-Autostart-enabled") != false;
}

void MainAppLoginItemService::setEnabled(bool enabled) {
  if (enabled == isEnabled()) return;
  if (!enabled) {
    std::filesystem::remove(entryFile());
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
  PrivateFolder::makeMissing(autostartDirectory_);
  PrivateFile::replace(entryFile(), std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace vemora
