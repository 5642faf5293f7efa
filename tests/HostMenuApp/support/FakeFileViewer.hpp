/*
 * Stands in for the file viewer: each request is logged with its path and answered with `shows`
 * before showItem returns.
 */
#pragma once

#include "HostMenuApp/Services/FileViewer.hpp"
#include "support/CallRecorder.hpp"

namespace vemora::test {

// Records "showItem(<path>)" and answers with `shows`.
class FakeFileViewer : public FileViewer, public CallRecorder {
 public:
  void showItem(const std::filesystem::path& item, std::function<void(bool)> done) override {
    record("showItem(" + item.string() + ")");
    done(shows);
  }

  bool shows = true;
};

}  // namespace vemora::test
