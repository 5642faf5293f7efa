#include "HostMenuApp/Support/QRCodeRenderer.hpp"

#include <gtest/gtest.h>

#include <QPainter>

#include "MacHostCore/Pairing/QrPairingPayload.hpp"
#include "support/RunCommand.hpp"
#include "support/TemporaryDirectory.hpp"

namespace vemora {
namespace {

std::string pairingURL(const std::string& hostName) {
  QrPairingPayload payload;
  payload.hostID = "0123456789abcdef0123456789abcdef";
  payload.hostName = hostName;
  payload.hostAddress = "192.168.1.20";
  payload.hostPort = 54321;
  payload.spkiSHA256 = std::string(64, 'a');
  payload.pairingToken = "q83vEjRWeJCrze8SNFZ4kKvN7xI0VniQq83vEjRWeJA=";
  payload.expiresAt = 1704460062;
  return payload.pairingURL();
}

bool onlyBlackAndWhite(const QImage& image) {
  for (int y = 0; y < image.height(); ++y) {
    const uchar* line = image.constScanLine(y);
    for (int x = 0; x < image.width(); ++x) {
      if (line[x] != 0 && line[x] != 255) return false;
    }
  }
  return true;
}

TEST(QRCodeRenderer, EveryCodeIsExactlyTheSizeAskedForWithCrispModules) {
  // Short and long texts need symbols of very different widths; 260 is a
  // multiple of none of them.
  for (const std::string& text : {std::string("x"), pairingURL("Studio"), std::string(1200, 'a')}) {
    std::optional<QImage> image = QRCodeRenderer::image(text, 260);
    ASSERT_TRUE(image) << text.size();
    EXPECT_EQ(image->size(), QSize(260, 260));
    EXPECT_TRUE(onlyBlackAndWhite(*image));
    // The frame of one module is white, the symbol's finder pattern black.
    EXPECT_EQ(image->pixelColor(0, 0), Qt::white);
    EXPECT_EQ(image->pixelColor(259, 259), Qt::white);
  }
}

TEST(QRCodeRenderer, TextThatCannotBeEncodedGivesNoImage) {
  EXPECT_FALSE(QRCodeRenderer::image("", 260));
  EXPECT_FALSE(QRCodeRenderer::image("bad \xc3\x28 utf-8", 260));
  // Beyond the capacity of the largest symbol at level M.
  EXPECT_FALSE(QRCodeRenderer::image(std::string(2400, 'a'), 260));
  EXPECT_FALSE(QRCodeRenderer::image("x", 0));
}

TEST(QRCodeRenderer, TheRenderedPairingCodeDecodesToThePairingURL) {
  test::TemporaryDirectory folder;
  for (const std::string& url : {pairingURL("Studio"), pairingURL("Bürorechner ☕ of someone with a long name")}) {
    std::optional<QImage> code = QRCodeRenderer::image(url, 260);
    ASSERT_TRUE(code);
    // As the pairing sheet shows it: 12 points of white around the image.
    QImage sheet(284, 284, QImage::Format_RGB32);
    sheet.fill(Qt::white);
    QPainter(&sheet).drawImage(12, 12, *code);
    std::filesystem::path file = folder.path() / "code.png";
    ASSERT_TRUE(sheet.save(QString::fromStdString(file.string())));

    test::CommandResult decoded = test::runCommand("zbarimg --quiet --raw '" + file.string() + "' 2>/dev/null");
    ASSERT_EQ(decoded.exitStatus, 0) << "zbarimg found no code";
    EXPECT_EQ(decoded.output, url + "\n");
  }
}

}  // namespace
}  // namespace vemora
