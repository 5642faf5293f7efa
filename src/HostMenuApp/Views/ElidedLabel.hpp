#pragma once

#include <QLabel>

namespace vemora {

// One line of plain text, cut with an ellipsis when it does not fit, for texts of
// any length that phones report (device names). It never reads its text as rich
// text, and never grows its row to fit a long text.
class ElidedLabel : public QLabel {
 public:
  explicit ElidedLabel(QWidget* parent = nullptr);

  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace vemora
