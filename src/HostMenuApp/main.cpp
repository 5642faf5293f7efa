// vemora-host: the tray application, with the host running inside it on the
// desktop's services.
#include <memory>

#include "HostMenuApp/App/ApplicationMain.hpp"
#include "HostMenuApp/Services/CoreHostServicesFactory.hpp"
#include "MacHostPlatform/MacPlatformServicesFactory.hpp"

int main(int, char** argv) {
  return vemora::runVemoraHostMenuApp(argv[0], [](asio::any_io_executor coreExecutor) {
    return std::make_shared<vemora::CoreHostServicesFactory>(std::move(coreExecutor),
                                                             &vemora::MacPlatformServicesFactory::make);
  });
}
