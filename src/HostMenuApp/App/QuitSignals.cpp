#include "HostMenuApp/App/QuitSignals.hpp"

#include <QCoreApplication>
#include <asio/post.hpp>
#include <asio/use_future.hpp>
#include <csignal>

#include "MacHostPlatform/Images/ImageDecoderProcess.hpp"
#include "MainActor/MainPost.hpp"

namespace vemora {

QuitSignals::QuitSignals(asio::any_io_executor core)
    : core_(std::move(core)), signals_(std::make_unique<asio::signal_set>(core_, SIGINT, SIGTERM, SIGHUP)) {}

QuitSignals::~QuitSignals() {
  // The wait under way ends as cancelled, and its handler then touches nothing.
  // A signal caught just before the set goes has its handler queued behind the
  // reset already: the second round trip lets it run, and find no set, while
  // this object still exists.
  asio::post(core_, asio::use_future([this] { signals_.reset(); })).get();
  asio::post(core_, asio::use_future([] {})).get();
}

void QuitSignals::forwardToApplication() {
  asio::post(core_, [this] { forwardNext(); });
}

void QuitSignals::forwardNext() {
  signals_->async_wait([this](const std::error_code& error, int) {
    if (error || !signals_) return;
    // Stopping waits for no image: the decoders end now.
    ImageDecoderProcess::endAll();
    detail::postToMain(detail::mainApplication(), [] { QCoreApplication::quit(); });
    forwardNext();
  });
}

}  // namespace vemora
