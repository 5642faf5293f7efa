// The tray application exactly as vemora-host runs it, but with the host on free
// ports, so that end-to-end runs never meet each other or a host on the fixed
// ports. The ports have no setting in the application; this program is where a
// test chooses them.
#include <memory>

#include "HostMenuApp/App/ApplicationMain.hpp"
#include "HostMenuApp/Services/CoreHostServicesFactory.hpp"
#include "MacHostPlatform/MacPlatformServicesFactory.hpp"
#include "support/FreePortsConfiguration.hpp"

namespace vemora {
namespace {

class FreePortsServicesFactory : public CoreHostServicesFactory {
 public:
  explicit FreePortsServicesFactory(asio::any_io_executor coreExecutor)
      : CoreHostServicesFactory(std::move(coreExecutor), &MacPlatformServicesFactory::make) {}

  std::shared_ptr<HostEngine> makeRuntime(HostConfiguration configuration, HostPlatformServices services,
                                          std::chrono::nanoseconds pollInterval,
                                          std::shared_ptr<HostReportObserver> reports) override {
    test::takeFreePorts(configuration);
    return CoreHostServicesFactory::makeRuntime(std::move(configuration), std::move(services), pollInterval,
                                                std::move(reports));
  }
};

}  // namespace
}  // namespace vemora

int main(int, char** argv) {
  return vemora::runVemoraHostMenuApp(argv[0], [](asio::any_io_executor coreExecutor) {
    return std::make_shared<vemora::FreePortsServicesFactory>(std::move(coreExecutor));
  });
}
