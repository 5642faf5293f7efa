/*
 * Runs one HTTPS request through a libcurl easy handle and streams the answer to caller-supplied
 * handlers; it also splits URLs with libcurl's own parser. perform builds the handle, sets its
 * options and callbacks, then blocks in curl_easy_perform. The header, data and progress callbacks
 * share one TransferState through their context pointer and record exceeded limits, handler stops
 * and the idle time-out there. Afterwards perform turns that state and libcurl's result code into
 * a completed, stopped or failed Result. Exceptions from set-up or from handlers never pass
 * through libcurl; they become failed results or stops.
 */
#include "Telemetry/linux/CurlTransfer.hpp"

#include <curl/curl.h>

#include <stdexcept>
#include <string_view>

#include "Base/Support/UniqueHandle.hpp"

namespace vemora {

namespace {

using CurlOwner = UniqueHandle<CURL, curl_easy_cleanup>;
using CurlURLOwner = UniqueHandle<CURLU, curl_url_cleanup>;
using CurlListOwner = UniqueHandle<curl_slist, curl_slist_free_all>;

void initialiseOnce() {
  // libcurl 7.84 and later initialise thread-safely; once per process is enough.
  static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (initialised != CURLE_OK) throw std::runtime_error("libcurl could not be initialised.");
}

CurlURLOwner parsedURL(const std::string& url) {
  CurlURLOwner handle(curl_url());
  // CURLU_PATH_AS_IS keeps "." and ".." segments as written; an empty owner means the URL was
  // refused.
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK) return {};
  return handle;
}

std::optional<std::string> urlPart(CURLU* url, CURLUPart part, unsigned int flags) {
  char* text = nullptr;
  // libcurl allocates the part, so it is copied and then freed with curl_free; a part the URL
  // lacks gives nothing.
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string value(text);
  curl_free(text);
  return value;
}

template <class Value>
void setOption(CURL* curl, CURLoption option, Value value) {
  // The throw is caught in perform and becomes a failed result.
  if (curl_easy_setopt(curl, option, value) != CURLE_OK) {
    throw std::runtime_error("libcurl refused a transfer setting.");
  }
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // The end also drops CR and LF, because header lines arrive with their line ending.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// libcurl is C: nothing may unwind through it, so a throwing handler stops the
// exchange like one that answers false.
template <class Handler>
bool goesOn(const Handler& handler) {
  try {
    return handler();
  } catch (...) {
    return false;
  }
}

// Lives on perform's stack for the whole transfer; each callback reaches it through its context
// pointer, and perform reads the outcome from it afterwards.
struct TransferState {
  TransferState(const CurlTransfer::Events& events, std::chrono::seconds idleTimeout)
      : events(events), idleTimeout(idleTimeout) {}
  const CurlTransfer::Events& events;
  const std::chrono::seconds idleTimeout;
  std::chrono::steady_clock::time_point lastMovement = std::chrono::steady_clock::now();
  curl_off_t moved = 0;
  CURL* curl = nullptr;
  TelemetryResponse head;
  bool headDelivered = false;
  bool stopped = false;
  // Counted across interim heads too, so a stream of 1xx heads still meets the 64 KiB limit.
  std::size_t headerBytes = 0;
  std::size_t bodyBytes = 0;
  std::string failure;
};

// One call per header line. The head is handed on at the blank line that ends
// it; interim (1xx) heads are skipped and trailers after the body ignored.
std::size_t onHeader(char* buffer, std::size_t size, std::size_t count, void* context) {
  auto& state = *static_cast<TransferState*>(context);
  const std::size_t length = size * count;
  // Once the final head is out, later lines such as trailers are accepted unread, so the body
  // keeps flowing.
  if (state.headDelivered) return length;
  state.headerBytes += length;
  if (state.headerBytes > CurlTransfer::maximumHeaderBytes) {
    state.failure = "The response headers are too large.";
    // Returning less than the length makes libcurl abort; perform reports this failure text rather
    // than libcurl's error code.
    return 0;
  }
  std::string_view line(buffer, length);
  if (line.starts_with("HTTP/")) {
    // A status line starts a new head, so fields left from an earlier one are dropped.
    state.head.headers.clear();
    return length;
  }
  if (trimmed(line).empty()) {
    long status = 0;
    curl_easy_getinfo(state.curl, CURLINFO_RESPONSE_CODE, &status);
    // An interim head such as 100 Continue ends here: its fields are cleared and the final head is
    // awaited.
    if (status < 200) {
      state.head.headers.clear();
      return length;
    }
    state.head.statusCode = status;
    // Set before the handler runs, so no later header line is read even if the handler stops the
    // exchange.
    state.headDelivered = true;
    if (!goesOn([&] { return state.events.response(state.head); })) {
      state.stopped = true;
      return 0;
    }
    return length;
  }
  // A line starting with a space or tab continues the previous field, joined with one space.
  if ((line.front() == ' ' || line.front() == '\t') && !state.head.headers.empty()) {
    state.head.headers.back().second += " " + std::string(trimmed(line));
    return length;
  }
  // A line without a colon is dropped.
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    state.head.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trimmed(line.substr(colon + 1))));
  }
  return length;
}

std::size_t onData(char* buffer, std::size_t size, std::size_t count, void* context) {
  auto& state = *static_cast<TransferState*>(context);
  const std::size_t length = size * count;
  // Cumulative over the whole body: with the 1 MiB limit, a chunk that brings the total to
  // 1,048,577 bytes aborts the transfer.
  state.bodyBytes += length;
  if (state.bodyBytes > CurlTransfer::maximumBodyBytes) {
    state.failure = "The response is too large.";
    return 0;
  }
  std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(buffer), length);
  // The span points into libcurl's buffer and is valid only during this call.
  if (!goesOn([&] { return state.events.data(data); })) {
    state.stopped = true;
    return 0;
  }
  return length;
}

// Also the idle timer: the exchange fails once no byte has moved either way for
// the idle time-out, however long it has run before.
int onProgress(void* context, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  auto& state = *static_cast<TransferState*>(context);
  // Checked before the idle timer, so a caller's stop is reported as stopped rather than as a
  // time-out.
  if (!goesOn(state.events.keepGoing)) {
    state.stopped = true;
    return 1;
  }
  const auto now = std::chrono::steady_clock::now();
  // Any change in the combined byte count restarts the idle clock; with 30 s, an exchange stalled
  // for 30 s fails even after minutes of steady progress.
  if (downloaded + uploaded != state.moved) {
    state.moved = downloaded + uploaded;
    state.lastMovement = now;
  } else if (now - state.lastMovement >= state.idleTimeout) {
    // Only failure is set, not stopped, so perform reports this text as a failure.
    state.failure = "The request timed out: nothing moved for " + std::to_string(state.idleTimeout.count()) + " s.";
    return 1;
  }
  return 0;
}

// The request's own fields, and an empty field for each default of libcurl's
// that the request does not set, which libcurl then leaves out.
CurlListOwner headerList(const TelemetryRequest& request) {
  curl_slist* list = nullptr;
  auto append = [&list](const std::string& line) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    // On a failed append the list built so far is freed before throwing, so nothing leaks.
    if (!grown) {
      curl_slist_free_all(list);
      throw std::runtime_error("Out of memory for the request headers.");
    }
    list = grown;
  };
  // libcurl sends "Name;" as a field with an empty value; "Name:" with nothing after it would
  // remove the field instead.
  for (const auto& [name, value] : request.headers) append(value.empty() ? name + ";" : name + ": " + value);
  for (const char* name : {"Accept", "Expect", "Content-Type"}) {
    // For each of these defaults the request does not set, an empty "Name:" line suppresses
    // libcurl's own.
    if (!request.headerValue(name)) append(std::string(name) + ":");
  }
  return CurlListOwner(list);
}

void setMethodAndBody(CURL* curl, const TelemetryRequest& request) {
  static const char empty[] = "";
  // An empty body still gets a real, non-null buffer to go with its size of zero.
  const char* body = request.body.empty() ? empty : reinterpret_cast<const char*>(request.body.data());
  // Only a bodiless GET is a plain GET; a GET with a body goes through the POST path and keeps its
  // name through CUSTOMREQUEST.
  if (request.method == "GET" && request.body.empty()) {
    setOption(curl, CURLOPT_HTTPGET, 1L);
    return;
  }
  // libcurl does not copy the body; the request outlives the transfer.
  setOption(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  setOption(curl, CURLOPT_POSTFIELDS, body);
  // Other methods, such as PUT, send the body the same way under their own method name.
  if (request.method != "POST") setOption(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
}

}  // namespace

std::optional<CurlURLParts> curlURLParts(const std::string& url) {
  // Initialised here as well, since this can be called without any transfer having run.
  initialiseOnce();
  CurlURLOwner parsed = parsedURL(url);
  if (!parsed) return std::nullopt;
  auto scheme = urlPart(parsed.get(), CURLUPART_SCHEME, 0);
  auto host = urlPart(parsed.get(), CURLUPART_HOST, 0);
  // Only the path is percent-decoded; the user, query and fragment come back as written.
  auto path = urlPart(parsed.get(), CURLUPART_PATH, CURLU_URLDECODE);
  // Scheme, host and path are required; the other three may be missing.
  if (!scheme || !host || !path) return std::nullopt;
  return CurlURLParts{*scheme,
                      *host,
                      *path,
                      urlPart(parsed.get(), CURLUPART_USER, 0),
                      urlPart(parsed.get(), CURLUPART_QUERY, 0),
                      urlPart(parsed.get(), CURLUPART_FRAGMENT, 0)};
}

CurlTransfer::Result CurlTransfer::perform(const TelemetryRequest& request, const CurlTransferOptions& options,
                                           const Events& events) {
  TransferState state(events, options.idleTimeout);
  // libcurl writes a detailed message here when the transfer fails; it stays empty otherwise.
  char errorText[CURL_ERROR_SIZE] = {};
  CURLcode code = CURLE_OK;
  // Any exception from initialisation, header building or a refused setting becomes a failed
  // result.
  try {
    initialiseOnce();
    CurlURLOwner url = parsedURL(request.url);
    if (!url) return {Ending::failed, "The upload URL is not valid."};
    CurlOwner curl(curl_easy_init());
    if (!curl) return {Ending::failed, "libcurl could not start a transfer."};
    CURL* handle = curl.get();
    // onHeader needs the handle to read the response code.
    state.curl = handle;
    CurlListOwner headers = headerList(request);

    setOption(handle, CURLOPT_CURLU, url.get());
    setOption(handle, CURLOPT_PATH_AS_IS, 1L);
    setOption(handle, CURLOPT_PROTOCOLS_STR, "https");
    setOption(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    setOption(handle, CURLOPT_FOLLOWLOCATION, 0L);
    setOption(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    setOption(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    // TLS 1.2 is the lowest version allowed.
    setOption(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (options.certificateAuthorities) {
      setOption(handle, CURLOPT_CAINFO, options.certificateAuthorities->c_str());
      // The CA directory is cleared so that only the given file is trusted.
      setOption(handle, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    // libcurl then installs no signal handlers, which threaded programs need.
    setOption(handle, CURLOPT_NOSIGNAL, 1L);
    // The connect time-out reuses the idle time-out, 30 s by default.
    setOption(handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.idleTimeout.count()));
    setOption(handle, CURLOPT_HTTPHEADER, headers.get());
    setMethodAndBody(handle, request);
    setOption(handle, CURLOPT_HEADERFUNCTION, &onHeader);
    setOption(handle, CURLOPT_HEADERDATA, &state);
    setOption(handle, CURLOPT_WRITEFUNCTION, &onData);
    setOption(handle, CURLOPT_WRITEDATA, &state);
    setOption(handle, CURLOPT_XFERINFOFUNCTION, &onProgress);
    setOption(handle, CURLOPT_XFERINFODATA, &state);
    // Without this libcurl never calls the progress callback, so neither keepGoing nor the idle
    // timer would run.
    setOption(handle, CURLOPT_NOPROGRESS, 0L);
    setOption(handle, CURLOPT_ERRORBUFFER, errorText);

    code = curl_easy_perform(handle);
  } catch (const std::exception& error) {
    return {Ending::failed, error.what()};
  }
  // A handler's stop wins over any error libcurl returned for the abort, and a recorded failure
  // wins over libcurl's own message.
  if (state.stopped) return {Ending::stopped, {}};
  if (!state.failure.empty()) return {Ending::failed, state.failure};
  if (code != CURLE_OK) {
    std::string message = curl_easy_strerror(code);
    if (errorText[0] != '\0') message += " (" + std::string(errorText) + ")";
    return {Ending::failed, message};
  }
  // A transfer that ended without a final head is not counted as completed.
  if (!state.headDelivered) return {Ending::failed, "The endpoint sent no response."};
  return {Ending::completed, {}};
}

}  // namespace vemora
