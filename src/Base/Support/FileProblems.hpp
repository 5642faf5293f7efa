#pragma once

#include <cstddef>
#include <filesystem>
#include <set>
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
    // A folder another user filled holds tens of thousands of their files: each
    // is looked up among those named, not compared with every one.
    if (named_.insert(problem.about).second) problems_.push_back(std::move(problem));
  }

  bool empty() const { return problems_.empty(); }
  std::size_t size() const { return problems_.size(); }

  // The lines to show: the first shownAtMost, then, when there are more, one
  // that counts them.
  std::vector<std::string> lines() const {
    std::vector<std::string> shown;
    for (const FileProblem& problem : problems_) {
      if (shown.size() == shownAtMost) {
        const std::size_t more = problems_.size() - shownAtMost;
        shown.push_back(more == 1 ? "1 more problem was found, which is named once these are mended"
                                  : std::to_string(more) +
                                        " more problems were found, which are named once these are mended");
        break;
      }
      shown.push_back(problem.line);
    }
    return shown;
  }

 private:
  std::vector<FileProblem> problems_;
  std::set<std::filesystem::path> named_;
};

}  // namespace vemora
