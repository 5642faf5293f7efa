/*
 * Checks the pairing URL as an outside program reads it. Python decodes the record, and the test
 * compares it field by field with the values the window was opened with. The token Python decoded
 * must then be accepted by the store.
 */
#include <algorithm>
#include <cctype>

#include "PairingStoreFixture.hpp"
#include "support/RunCommand.hpp"

namespace vemora::test {
namespace {

using nlohmann::json;
using PairingURL = PairingStoreTest;

// What an outside reader makes of the URL: Python restores the padding, decodes
// base64url and parses the JSON, then decodes the standard-Base64 token.
const char* const kPythonReader =
    "import base64, json, sys; "
    "data = sys.argv[1].split(\"vemora://pair?d=\", 1)[1]; "
    "record = json.loads(base64.urlsafe_b64decode(data + \"=\" * (-len(data) % 4))); "
    "token = base64.b64decode(record[\"pairing_token\"], validate=True); "
    "print(json.dumps({\"record\": record, \"token_hex\": token.hex()}))";

// Runs the reader through the shell. A nonzero exit, such as one caused by a decode failure,
// becomes an exception.
std::string runPython(const std::string& url) {
  // Both arguments travel in single quotes, which neither contains.
  CommandResult result = runCommand("/usr/bin/python3 -c '" + std::string(kPythonReader) + "' '" + url + "'");
  if (result.exitStatus != 0) throw std::runtime_error("python3 failed");
  return result.output;
}

TEST_F(PairingURL, PythonDecodesItToTheRecordAndItsTokenPairs) {
  auto store = makeStore();
  HostIdentity identity = testIdentity();
  // A curly apostrophe, double quotes and a slash exercise JSON escaping and UTF-8 in the record.
  const std::string hostName = "Ana\u2019s \"Studio\" / Mac";
  now = system_clock::time_point(1'700'000'000'999ms);
  // The window expires at 1'700'000'000.999 s plus 299.5 s, which is 1'700'000'300.499 s. The
  // record carries this as whole seconds: 1'700'000'300.
  ActivePairingWindow window = runToEnd(
      io, store->openPairingWindow(identity, hostName, "fe80::1%en0", 65535, std::chrono::duration<double>(299.5)));

  const std::string prefix = "vemora://pair?d=";
  ASSERT_EQ(window.qrPayload.rfind(prefix, 0), 0u);
  std::string data = window.qrPayload.substr(prefix.size());
  // Only the base64url alphabet may appear, with no '=' padding.
  EXPECT_TRUE(std::all_of(data.begin(), data.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_';
  })) << "unexpected characters in the URL";
  ASSERT_EQ(window.qrPayload.find('\''), std::string::npos);

  json decoded = json::parse(runPython(window.qrPayload));
  json record = decoded["record"];
  json expected = {
      {"v", 3},
      {"host_id", identity.hostID},
      {"host_name", hostName},
      {"host_address", "fe80::1%en0"},
      {"host_port", 65535},
      {"spki_sha256", "00112233445566778899aabbccddeefff0e1d2c3b4a5968778695a4b3c2d1e0f"},
      {"pairing_token", record["pairing_token"]},
      {"expires_at", 1'700'000'300},
  };
  EXPECT_EQ(record, expected);
  EXPECT_EQ(record["spki_sha256"], hexString(identity.subjectPublicKeyInfoSHA256));
  std::string token = record["pairing_token"];
  // 32 token bytes in standard Base64 take 44 characters, the last of which is a single '='.
  EXPECT_EQ(token.size(), 44u);
  EXPECT_EQ(token.back(), '=');

  // Python's hex is decoded back to the raw token bytes.
  Bytes tokenBytes = hexBytes(decoded["token_hex"].get<std::string>());
  ASSERT_EQ(tokenBytes.size(), 32u);
  EXPECT_NO_THROW(runToEnd(io, store->acceptPairingToken(tokenBytes, "Pixel", "android", "1")));
}

}  // namespace
}  // namespace vemora::test
