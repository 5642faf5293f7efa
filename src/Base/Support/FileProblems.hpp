#pragma once

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace vemora {

// One thing found wrong, as one line about one path.
struct FileProblem {
  std::filesystem::path about;
  std::string line;

  friend bool operator==(const FileProblem&, const FileProblem&) = default;
};

// What a launch's look through our folders and files found wrong, so that one
// launch names every problem, a line each, rather than one a launch. Each
// problem is about one path (a folder above ours, one of ours, a file): a path
// that two looks meet (the home folder above both the state and the settings
// folder) is named once, by the first.
class FileProblems {
 public:
  // As many lines as a user reads at one go; the rest are counted.
  static constexpr std::size_t shownAtMost = 10;

  void add(FileProblem problem) {
    const bool known = std::any_of(problems_.begin(), problems_.end(),
                                   [&](const FileProblem& each) { return each.about == problem.about; });
    if (!known) problems_.push_back(std::move(problem));
  }

  bool empty() const { return problems_.empty(); }
  std::size_t size() const { return problems_.size(); }

  // The lines to show: the first shownAtMost, then, when there are more, one
  // that counts them.
  std::vector<std::string> lines() const {
    std::vector<std::string> shown;
    for (const FileProblem& problem : problems_) {
      if (shown.size() == shownAtMost) {
        shown.push_back(std::to_string(problems_.size() - shownAtMost) +
                        " more problems were found, which are named once these are mended");
        break;
      }
      shown.push_back(problem.line);
    }
    return shown;
  }

 private:
  std::vector<FileProblem> problems_;
};

}  // namespace vemora
