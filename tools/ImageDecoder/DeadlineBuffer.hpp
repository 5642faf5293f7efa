#pragma once

#include <QIODevice>
#include <chrono>
#include <cstdint>
#include <span>

namespace vemora {

// Bytes to read as a device, which stops giving them once a deadline has
// passed. Qt's PNG, JPEG and GIF readers take their input a few kilobytes at a
// time while they decode, and the device reads ahead sixteen at most: reading
// that fails ends a decode soon after, however much work the bytes already read
// still promised (sixteen kilobytes of deflated zeros inflate to sixteen
// megabytes). The bytes must outlive the device; open it before use, as any
// device.
class DeadlineBuffer : public QIODevice {
 public:
  DeadlineBuffer(std::span<const std::uint8_t> bytes, std::chrono::steady_clock::time_point deadline);

  // Whether a read came after the deadline and was refused.
  bool expired() const { return expired_; }

  bool isSequential() const override { return false; }
  qint64 size() const override { return static_cast<qint64>(bytes_.size()); }

 protected:
  qint64 readData(char* data, qint64 maximumSize) override;
  qint64 writeData(const char* data, qint64 size) override;

 private:
  std::span<const std::uint8_t> bytes_;
  std::chrono::steady_clock::time_point deadline_;
  bool expired_ = false;
};

}  // namespace vemora
