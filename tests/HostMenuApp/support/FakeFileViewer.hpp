#pragma once

#include "HostMenuApp/Services/FileViewer.hpp"
#include "support/CallRecorder.hpp"

namespace vemora::test {

// Records "showItem(<path>)".
class FakeFileViewer : public FileViewer, public CallRecorder {
 public:
  void showItem(const std::filesystem::path& item) override { record("showItem(" + item.string() + ")"); }
};

}  // namespace vemora::test
