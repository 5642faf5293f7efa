#pragma once

#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/Eventually.hpp"
#include "support/NetworkNamespace.hpp"
#include "support/ProcessLauncher.hpp"
#include "support/RunCommand.hpp"
#include "support/SourceDirectory.hpp"
#include "support/TemporaryDirectory.hpp"

namespace vemora::test::browser {

// Why the test desktop (X display with a window manager, session bus with the
// accessibility bus) is not there, or nothing when it is.
inline std::optional<std::string> missingTestDesktop() {
  for (const char* name : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::string(name) + " is not set";
  }
  return std::nullopt;
}

// Skips without the test desktop, unless the run promised one (then it fails).
#define VEMORA_REQUIRE_TEST_DESKTOP()                                                            \
  do {                                                                                           \
    if (auto missing = ::vemora::test::browser::missingTestDesktop()) {                          \
      if (std::getenv("VEMORA_TEST_DESKTOP") != nullptr) FAIL() << "test desktop: " << *missing; \
      GTEST_SKIP() << "needs the test desktop: " << *missing;                                    \
    }                                                                                            \
  } while (false)

// Skips where the browser cannot start as the browser entries start it, in a
// network namespace of its own.
#define VEMORA_REQUIRE_NETWORK_NAMESPACE()                                                                    \
  do {                                                                                                        \
    if (auto missing = ::vemora::test::missingNetworkNamespace()) GTEST_SKIP() << "the browser " << *missing; \
  } while (false)

inline void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// Desktop entries and defaults of the tests' own: the XDG folders point into a
// temporary folder, so GIO sees only the entries written here. The two browser
// entries start their browser inside a network namespace of its own with a
// throw-away profile, so even an unexpected launch reaches no network. GLib reads
// these folders once per process, so this must be set up before anything in the
// process uses GLib; ctest runs every test in a process of its own.
class TestBrowserFolders {
 public:
  static TestBrowserFolders& shared() {
    static TestBrowserFolders folders;
    return folders;
  }

  const std::filesystem::path& root() const { return root_.path(); }
  std::filesystem::path applications() const { return root() / "data" / "applications"; }
  std::filesystem::path firefoxProfile() const { return root() / "firefox-profile"; }
  std::filesystem::path chromiumProfile() const { return root() / "chromium-profile"; }
  std::string pageURL(const std::string& name) const { return "file://" + (root() / "pages" / name).string(); }

  // The browser the https scheme opens, or none.
  void setDefaultBrowser(const std::optional<std::string>& entry) const {
    std::string text = "[Default Applications]\n";
    if (entry) text += "x-scheme-handler/https=" + *entry + "\n";
    writeFile(root() / "config" / "mimeapps.list", text);
  }

  void writeEntry(const std::string& identifier, const std::string& name, const std::string& exec,
                  const std::string& windowClass) const {
    writeFile(applications() / identifier, "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec +
                                               "\nStartupWMClass=" + windowClass + "\n");
  }

  // The browsers' command lines, opening `page` when one is given.
  std::vector<std::string> firefoxCommand(const std::string& page = "") const {
    return withPage(page, withEnvironment({"GNOME_ACCESSIBILITY=1", "MOZ_CRASHREPORTER_DISABLE=1"},
                                          {"/usr/lib/firefox-esr/firefox-esr", "--no-remote", "--profile",
                                           firefoxProfile().string()}));
  }
  std::vector<std::string> chromiumCommand(const std::string& page = "") const {
    return withPage(
        page, withEnvironment({"ACCESSIBILITY_ENABLED=1"},
                              {"/usr/bin/chromium", "--no-sandbox", "--no-first-run", "--disable-background-networking",
                               "--disable-component-update", "--disable-sync", "--force-renderer-accessibility",
                               "--user-data-dir=" + chromiumProfile().string()}));
  }

  // False when GLib had read other folders before these were set.
  bool inEffect() const { return inEffect_; }

 private:
  TestBrowserFolders() {
    for (const char* folder : {"data", "system-data", "config", "system-config"}) {
      std::filesystem::create_directories(root() / folder);
    }
    ::setenv("XDG_DATA_HOME", (root() / "data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root() / "system-data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root() / "config").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (root() / "system-config").c_str(), 1);
    inEffect_ = glibDataHome() == root() / "data";

    writeFile(root() / "pages" / "one.html",
              "<!DOCTYPE html><html><head><title>Page One</title><style>html,body{margin:0;height:100%}"
              "a{display:block;width:100%;height:100%}</style></head><body><a href=\"two.html\">Page two</a>"
              "</body></html>");
    writeFile(root() / "pages" / "two.html",
              "<!DOCTYPE html><html><head><title>Page Two</title></head><body><h1>Second page</h1></body></html>");
    // No first-run pages, update checks or reports: the browser shows the page it is given.
    writeFile(firefoxProfile() / "user.js",
              "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
              "user_pref(\"browser.startup.homepage_override.mstone\", \"ignore\");\n"
              "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
              "user_pref(\"datareporting.policy.firstRunURL\", \"\");\n"
              "user_pref(\"toolkit.telemetry.reportingpolicy.firstRun\", false);\n"
              "user_pref(\"browser.aboutwelcome.enabled\", false);\n"
              "user_pref(\"trailhead.firstrun.didSeeAboutWelcome\", true);\n"
              "user_pref(\"app.update.auto\", false);\n"
              "user_pref(\"browser.tabs.warnOnClose\", false);\n");
    writeEntry("firefox-esr.desktop", "Firefox ESR", join(firefoxCommand()) + " %u", "firefox-esr");
    writeEntry("chromium.desktop", "Chromium", join(chromiumCommand()) + " %U", "chromium");
    setDefaultBrowser(std::nullopt);
  }

  // `browser` with `variables` set, in a network namespace of its own.
  static std::vector<std::string> withEnvironment(std::vector<std::string> variables,
                                                  const std::vector<std::string>& browser) {
    variables.insert(variables.begin(), "/usr/bin/env");
    const std::vector<std::string> isolated = inNetworkNamespace(browser);
    variables.insert(variables.end(), isolated.begin(), isolated.end());
    return variables;
  }
  static std::vector<std::string> withPage(const std::string& page, std::vector<std::string> command) {
    if (!page.empty()) command.push_back(page);
    return command;
  }
  static std::string join(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
  }
  static std::filesystem::path glibDataHome() { return g_get_user_data_dir(); }

  TemporaryDirectory root_;
  bool inEffect_ = false;
};

// A program started for a test in a session of its own; ends with the test,
// together with every process it started.
class TestProcess {
 public:
  TestProcess(std::vector<std::string> command, std::string marker)
      : pid_(launchProcess(std::move(command), {.ownSession = true})), marker_(std::move(marker)) {}
  TestProcess(const TestProcess&) = delete;
  TestProcess& operator=(const TestProcess&) = delete;

  ~TestProcess() {
    ::kill(-pid_, SIGTERM);
    bool ended = eventually([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, std::chrono::seconds(5),
                            std::chrono::milliseconds(100));
    ::kill(-pid_, SIGKILL);
    if (!ended) ::waitpid(pid_, nullptr, 0);
    // Helpers that left the session (a browser's own helpers) are found by the
    // unique folder their command line names.
    if (!marker_.empty()) killProcessesMentioning(marker_);
  }

  pid_t pid() const { return pid_; }

  static void killProcessesMentioning(const std::string& marker) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream file(entry.path() / "cmdline");
      std::string commandLine((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      if (commandLine.find(marker) != std::string::npos) ::kill(std::stoi(name), SIGKILL);
    }
  }

 private:
  pid_t pid_ = -1;
  std::string marker_;
};

// Reads a browser's state over AT-SPI from another process.
inline std::string atspiProbe(const std::string& arguments) {
  auto script = sourceDirectory() / "tests" / "MacHostPlatform" / "Browser" / "linux" / "atspi_probe.py";
  auto result = runCommand("timeout 10 /usr/bin/python3 " + script.string() + " " + arguments);
  std::string text = result.output;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace vemora::test::browser
