// The paired phone of flood-table.sh, which tries to get through to the host while
// strangers flood it.
//
//   vemora-flood-phone pair <pairing URL> <token file>
//   vemora-flood-phone tries <host address> <port> <token file> <tries> [at-once]
//   vemora-flood-phone round-trip <host address> <port>
//
// "pair" pairs with the host the URL names, on 127.0.0.1, and keeps what a phone
// keeps (the host's ID, its key's hash, the session token) in the token file.
//
// "tries" makes that many tries, half a second apart, each a fresh TCP connection
// and TLS handshake, a resume with the token and the phone's hello. A try is
// answered when the host hello comes within 3 s of its start; one line each
// ("try 3: answered in 212 ms", "try 4: not answered: <what happened>"), then
// "answered N/TRIES". Each token the host gives is kept in the token file at
// once, as a phone keeps it. With "at-once", a phone whose connection is cut
// connects again at once, as long as its 3 s last.
//
// "round-trip" prints the median time of ten TCP connects, a round trip.
#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/HexBytes.hpp"
#include "support/TestPhone.hpp"

namespace vemora {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kAnswerWithin = 3s;
constexpr auto kBetweenTries = 500ms;

// What a phone keeps of the host it paired with.
struct Pairing {
  std::string hostID;
  std::string spkiSHA256;
  Bytes token;
};

Pairing readPairing(const std::string& path) {
  std::ifstream file(path);
  Pairing pairing;
  std::string token;
  if (!(file >> pairing.hostID >> pairing.spkiSHA256 >> token)) throw std::runtime_error("no pairing in " + path);
  pairing.token = test::hexBytes(token);
  return pairing;
}

void writePairing(const std::string& path, const Pairing& pairing) {
  const std::string written = path + ".new";
  {
    std::ofstream file(written, std::ios::trunc);
    file << pairing.hostID << ' ' << pairing.spkiSHA256 << ' ' << hexString(pairing.token) << '\n';
    if (!file) throw std::runtime_error("cannot write " + written);
  }
  std::filesystem::rename(written, path);
}

// Runs `task` on an io_context of its own until it ends or `deadline` passes;
// whatever is then unfinished is dropped with the context (its connections close).
template <typename Task>
void runUntil(Task task, Clock::time_point deadline) {
  asio::io_context context(1);
  asio::co_spawn(context, std::move(task), asio::detached);
  context.run_until(deadline);
}

int pair(const std::string& url, const std::string& path) {
  const test::PairingCode code = test::parsePairingURL(url);
  Pairing pairing{code.hostID, code.spkiSHA256, {}};
  std::string failure = "no answer within 10 s";
  auto task = [&]() -> asio::awaitable<void> {
    try {
      auto phone = co_await test::TestPhone::paired(code);
      pairing.token = phone->sessionToken;
      co_await phone->vanish();
      failure.clear();
    } catch (const std::exception& error) {
      failure = error.what();
    }
  };
  runUntil(task, Clock::now() + 10s);
  if (!failure.empty()) {
    std::fprintf(stderr, "vemora-flood-phone: pairing failed: %s\n", failure.c_str());
    return 1;
  }
  writePairing(path, pairing);
  return 0;
}

int tries(const asio::ip::tcp::endpoint& host, const std::string& path, int count, bool atOnce) {
  Pairing pairing = readPairing(path);
  int answered = 0;
  for (int index = 1; index <= count; ++index) {
    const auto start = Clock::now();
    std::string outcome = "no host hello within 3 s";
    bool helloCame = false;
    int connections = 0;
    auto attempt = [&]() -> asio::awaitable<void> {
      do {
        ++connections;
        try {
          auto phone = co_await test::TestPhone::connect(host, pairing.spkiSHA256);
          outcome = "no resume result within 3 s";
          Vemora_V1_SessionResumeResult result = co_await phone->resume(pairing.token, pairing.hostID);
          if (!result.success()) {
            outcome = "resume refused: " + result.error_message();
            co_return;
          }
          pairing.token = phone->sessionToken;
          writePairing(path, pairing);
          outcome = "no host hello within 3 s of the start";
          co_await phone->hello();
          helloCame = true;
          co_await phone->vanish();
          co_return;
        } catch (const std::exception& error) {
          outcome = error.what();
        }
      } while (atOnce);
    };
    runUntil(attempt, start + kAnswerWithin);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    const std::string through = connections > 1 ? " (" + std::to_string(connections) + " connections)" : "";
    if (helloCame && took <= kAnswerWithin) {
      ++answered;
      std::printf("try %d: answered in %lld ms%s\n", index, static_cast<long long>(took.count()), through.c_str());
    } else {
      std::printf("try %d: not answered: %s%s\n", index, outcome.c_str(), through.c_str());
    }
    std::fflush(stdout);
    std::this_thread::sleep_for(kBetweenTries);
  }
  std::printf("answered %d/%d\n", answered, count);
  return 0;
}

int roundTrip(const asio::ip::tcp::endpoint& host) {
  std::vector<double> times;
  asio::io_context context(1);
  for (int i = 0; i < 10; ++i) {
    asio::ip::tcp::socket socket(context);
    const auto start = Clock::now();
    socket.connect(host);
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    std::this_thread::sleep_for(50ms);
  }
  std::sort(times.begin(), times.end());
  std::printf("%.1f\n", (times[4] + times[5]) / 2);
  return 0;
}

}  // namespace
}  // namespace vemora

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  try {
    if (command == "pair" && argc == 4) return vemora::pair(argv[2], argv[3]);
    if ((command == "tries" && (argc == 6 || (argc == 7 && std::string(argv[6]) == "at-once"))) ||
        (command == "round-trip" && argc == 4)) {
      const asio::ip::tcp::endpoint host(asio::ip::make_address(argv[2]),
                                         static_cast<std::uint16_t>(std::atoi(argv[3])));
      if (command == "round-trip") return vemora::roundTrip(host);
      return vemora::tries(host, argv[4], std::atoi(argv[5]), argc == 7);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vemora-flood-phone: %s\n", error.what());
    return 1;
  }
  std::fprintf(stderr,
               "usage: %s pair <pairing URL> <token file>\n"
               "       %s tries <host address> <port> <token file> <tries> [at-once]\n"
               "       %s round-trip <host address> <port>\n",
               argv[0], argv[0], argv[0]);
  return 2;
}
