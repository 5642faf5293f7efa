#pragma once

#include <QTimer>
#include <QWidget>

namespace vemora {

// An indeterminate progress indicator: an arc that turns while it is shown.
class ProgressSpinner : public QWidget {
 public:
  // `diameter` in device-independent pixels (16 small, 32 regular).
  explicit ProgressSpinner(int diameter, QWidget* parent = nullptr);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  int diameter_;
  int angle_ = 0;
  QTimer timer_;
};

}  // namespace vemora
