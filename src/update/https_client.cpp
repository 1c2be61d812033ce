/*
 * Makes HTTPS requests with libcurl, follows redirects itself and streams the final answer's body
 * into the caller's sink. Each round of fetch's loop parses the address, insists on https, decides
 * anew whether the credentials go along, and runs one transfer whose state lives in a Hop. The
 * callbacks note in that Hop why they aborted, and fetch reads those notes before curl's own error
 * code, which could not tell the reasons apart. Addresses are judged with curl's own URL parser,
 * so the checks and the request read them alike; only without_userinfo scans plain text, because
 * it must also serve addresses that curl rejects.
 */
#include "update/https_client.h"

#include "util/base64.h"
#include "util/file.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>

#include <fmt/format.h>

namespace tandrel::update {
namespace {

std::string lower(std::string s) {
  // tolower is undefined for negative values, which a plain char above 0x7f may have; hence the
  // cast.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CharFree {
  void operator()(char* p) const { curl_free(p); }
};

// A part that is absent and a failed call both give nullopt. The string curl allocated is freed by
// `keep`, even if the copy throws.
std::optional<std::string> url_part(CURLU* u, CURLUPart part) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, 0) != CURLUE_OK || !out) return std::nullopt;
  std::unique_ptr<char, CharFree> keep(out);
  return std::string(out);
}

void global_init() {
  // Several threads may make the first request at once; call_once lets one initialise while the
  // others wait.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Adds the certificates of the configured PEM file to the store curl has already filled from
// the system's CA bundle, so both are trusted. Only a regular file is read: a FIFO or a device
// in its place would hold the transfer beyond every limit curl keeps.
CURLcode add_ca_file(CURL*, void* ssl_ctx, void* user) {
  const auto* file = static_cast<const std::string*>(user);
  auto pem = fileio::read_whole_file(*file, {.limit = std::numeric_limits<int>::max()});  // what a BIO takes
  if (!pem) return CURLE_SSL_CACERT_BADFILE;
  // The BIO reads straight from pem's memory without a copy, so pem must outlive it. The limit
  // above keeps the size within the int that is cast here.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data.data(), static_cast<int>(pem.data.size())),
                                                BIO_free);
  if (!bio) return CURLE_SSL_CACERT_BADFILE;
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  int added = 0;
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    // The store takes its own reference, so ours is still to be freed.
    X509_STORE_add_cert(store, cert);  // a certificate already present is not an error
    X509_free(cert);
    ++added;
  }
  // OpenSSL's error queue belongs to the thread; a leftover entry could be taken for a failure of
  // the TLS calls that follow.
  ERR_clear_error();  // the loop ends on the end-of-file "error"
  // A file without a single certificate fails the transfer instead of quietly leaving only the
  // system's bundle.
  return added > 0 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

// A carriage return or line feed would end the header line and let a value add headers of its own.
// Tabs pass, and so do bytes from 0x80 up.
bool valid_header_line(const std::string& h) {
  return std::none_of(h.begin(), h.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7f;
  });
}

using Clock = std::chrono::steady_clock;

// The average rate over a sliding window: one sample a second at most, so the samples stay as
// few as the window has seconds.
class RateFloor {
 public:
  RateFloor(std::uint64_t rate, std::chrono::seconds window) : rate_(rate), window_(window) {}
  // False once the last window (the transfer has run that long) brought in too little.
  bool holds(Clock::time_point now, std::uint64_t received) {
    if (samples_.empty() || now - samples_.back().at >= std::chrono::seconds(1)) samples_.push_back({now, received});
    // The newest sample at or before the window's start stays: it is where the window begins.
    while (samples_.size() > 1 && samples_[1].at <= now - window_) samples_.pop_front();
    const Sample& start = samples_.front();
    // No verdict before a full window has passed, so a slow start is tolerated for that long.
    if (now - start.at < window_) return true;
    // With a rate of 1000 and a window of 30 seconds, at least 30000 bytes must have come since
    // the start sample. The subtraction is unsigned, so `received` must never fall from one call
    // to the next.
    return received - start.received >= rate_ * static_cast<std::uint64_t>(window_.count());
  }
  std::string description() const {
    return fmt::format("Operation too slow. Less than {} bytes/sec on average over the last {} seconds", rate_,
                       window_.count());
  }

 private:
  struct Sample {
    Clock::time_point at;
    std::uint64_t received;
  };
  std::uint64_t rate_;
  std::chrono::seconds window_;
  std::deque<Sample> samples_;
};

// The state of one request in a redirect chain. curl holds a raw pointer to it, so it must stay in
// place until the transfer has ended. `received` counts the bytes offered to the sink, not those
// of a redirect's body.
struct Hop {
  const BodySink* sink = nullptr;
  std::optional<std::uint64_t> max_body;
  std::uint64_t received = 0;
  bool redirect = false;  // body of a redirect answer: discarded
  bool started = false;
  bool stopped = false;
  bool too_large = false;
  std::optional<RateFloor> floor;
  bool too_slow = false;
  CURL* curl = nullptr;
};

// curl also calls this while no data arrives, so the floor is checked during a pause too. The
// count is clamped at zero before it becomes unsigned.
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t) {
  auto* hop = static_cast<Hop*>(user);
  if (!hop->floor || hop->floor->holds(Clock::now(), static_cast<std::uint64_t>(std::max<curl_off_t>(0, dlnow))))
    return 0;
  hop->too_slow = true;
  return 1;  // aborts the transfer
}

// Calls the sink's start with the final status and announced length; false when the body is
// not taken: a successful answer announced larger than the bound, or the sink's refusal.
bool start_body(Hop& hop, long status) {
  hop.started = true;
  // curl reports -1 when the server announced no length.
  curl_off_t len = -1;
  curl_easy_getinfo(hop.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
  std::optional<std::uint64_t> length;
  if (len >= 0) length = static_cast<std::uint64_t>(len);
  bool success = status >= 200 && status <= 299;
  // Only a success is refused by its announced length; an error answer still reaches the sink,
  // which can then report the status. A length equal to the bound passes.
  if (success && hop.max_body && length && *length > *hop.max_body) {
    hop.too_large = true;
    return false;
  }
  if (!hop.sink->start(status, length)) {
    hop.stopped = true;
    return false;
  }
  return true;
}

// curl passes the byte count in `n`, the size before it being 1. A return value other than `n`
// aborts the transfer.
size_t on_write(char* data, size_t, size_t n, void* user) {
  auto* hop = static_cast<Hop*>(user);
  if (hop->redirect) return n;
  if (!hop->started) {
    long status = 0;
    curl_easy_getinfo(hop->curl, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    curl_easy_getinfo(hop->curl, CURLINFO_REDIRECT_URL, &location);
    // With automatic following off, curl gives here the absolute address it would have gone to. A
    // 3xx answer without one counts as final and goes to the sink.
    if (status >= 300 && status < 400 && location) {
      hop->redirect = true;
      return n;
    }
    if (!start_body(*hop, status)) return CURL_WRITEFUNC_ERROR;
  }
  if (n == 0) return 0;
  // Catches bodies with no announced length, or a wrong one. With a bound of 100 and 90 received,
  // 10 more bytes fit and 11 do not. `received` never passes the bound, so the subtraction cannot
  // wrap.
  if (hop->max_body && n > *hop->max_body - hop->received) {
    hop->too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  hop->received += n;
  if (!hop->sink->data(data, n)) {
    hop->stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

}  // namespace

std::optional<Origin> parse_origin(const std::string& url) {
  std::unique_ptr<CURLU, UrlFree> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = url_part(u.get(), CURLUPART_SCHEME);
  auto host = url_part(u.get(), CURLUPART_HOST);
  if (!scheme || !host) return std::nullopt;
  Origin o;
  o.scheme = lower(*scheme);
  o.host = lower(*host);
  // An IPv6 host loses its brackets: "[::1]" becomes "::1".
  if (o.host.size() > 2 && o.host.front() == '[' && o.host.back() == ']') o.host = o.host.substr(1, o.host.size() - 2);
  char* port = nullptr;
  // The scheme's default port is filled in, so an https address without a port equals the same one
  // with ":443". A scheme for which curl knows no default gives nullopt unless the address names a
  // port.
  if (curl_url_get(u.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) != CURLUE_OK || !port) return std::nullopt;
  std::unique_ptr<char, CharFree> keep(port);
  o.port = std::strtol(port, nullptr, 10);
  o.has_userinfo = url_part(u.get(), CURLUPART_USER).has_value() || url_part(u.get(), CURLUPART_PASSWORD).has_value();
  return o;
}

std::optional<Origin> server_origin(const std::string& host_setting) {
  if (host_setting.empty()) return std::nullopt;
  for (char c : host_setting) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f || c == '/' || c == '\\' || c == '@' || c == '?' || c == '#' || c == '%')
      return std::nullopt;
  }
  auto o = parse_origin("https://" + host_setting + "/");
  if (!o || o->has_userinfo) return std::nullopt;
  return o;
}

// Scheme, host and port must all agree and the address may carry no user name or password. An
// empty or malformed host setting matches no address. fetch uses this to decide whether to send
// the credentials.
bool on_server(const std::string& url, const ServerConfig& server) {
  auto want = server_origin(server.host);
  auto got = parse_origin(url);
  return want && got && got->scheme == "https" && !got->has_userinfo && got->host == want->host &&
         got->port == want->port;
}

bool path_below(const std::string& url, const std::string& folder) {
  std::unique_ptr<CURLU, UrlFree> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  char* raw = nullptr;
  // Decoding comes before the checks, so that "%2e%2e" is seen as "..".
  if (curl_url_get(u.get(), CURLUPART_PATH, &raw, CURLU_URLDECODE) != CURLUE_OK || !raw) return false;
  std::unique_ptr<char, CharFree> keep(raw);
  std::string_view path(raw);
  // The comparison is plain text, so `folder` needs its closing slash: "/a" would also match
  // "/ab". The folder itself is not below itself.
  if (!path.starts_with(folder) || path.size() == folder.size()) return false;
  std::string_view rest = path.substr(folder.size());
  // Some servers take a backslash for a slash as well.
  for (std::size_t start = 0; start <= rest.size();) {
    // For "a/..\b" the segments are "a", ".." and "b", and the second one refuses the address.
    // After the last segment `start` lies past the end, which ends the loop.
    std::size_t end = rest.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view segment = rest.substr(start, end - start);
    if (segment == "." || segment == "..") return false;
    start = end + 1;
  }
  return true;
}

std::string without_userinfo(std::string_view url) {
  // The authority starts after "scheme:" and any slashes (clients accept one to three, and
  // backslashes too) and ends at the path, query or fragment.
  std::size_t start = 0;
  // Text before a colon counts as a scheme only if it begins with a letter and holds nothing but
  // scheme characters; otherwise the scan starts at the front.
  std::size_t colon = url.find(':');
  if (colon != std::string_view::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(url[0])) &&
      url.substr(0, colon).find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+.-") ==
          std::string_view::npos)
    start = colon + 1;
  while (start < url.size() && (url[start] == '/' || url[start] == '\\')) ++start;
  std::size_t end = url.find_first_of("/?#\\", start);
  if (end == std::string_view::npos) end = url.size();
  std::size_t at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, start)) + std::string(url.substr(start + at + 1));
}

// The owner is the user name and the token the password; without a token there is no header at
// all.
std::optional<std::string> basic_auth(const ServerConfig& server) {
  if (!server.token) return std::nullopt;
  return "Basic " + base64(server.owner + ":" + *server.token);
}

const char* reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    // An unlisted status gives an empty string, not null, so the result can be used as text
    // without a check.
    default: return "";
  }
}

FetchResult fetch(const ServerConfig& server, const TransferLimits& limits, const Request& req,
                  const std::optional<std::string>& authorization, const BodySink& sink) {
  global_init();
  FetchResult result;
  // All header values are checked before the first connection, so a bad one sends nothing.
  for (const auto& h : req.headers)
    if (!valid_header_line(h)) return {FetchResult::SendFailed, 0, "ungültiger Header-Wert (Steuerzeichen)"};
  if (authorization && !valid_header_line(*authorization))
    return {FetchResult::SendFailed, 0, "ungültiger Header-Wert (Steuerzeichen)"};

  std::string url = req.url;
  // Taken once, outside the loop, so the time limit covers the whole chain of redirects.
  const Clock::time_point started = Clock::now();
  constexpr int kMaxRedirects = 10;
  for (int hop_no = 0;; ++hop_no) {
    auto origin = parse_origin(url);
    if (!origin) return {FetchResult::SendFailed, 0, "ungültige Adresse: " + without_userinfo(url)};
    // Checked again for every redirect target, which the server chooses; the message tells the two
    // cases apart.
    if (origin->scheme != "https")
      return {
          FetchResult::SendFailed, 0,
          (hop_no == 0 ? "nur https-Adressen erlaubt: " : "Weiterleitung auf eine Nicht-HTTPS-Adresse verweigert: ") +
              without_userinfo(url)};

    // A new handle for each hop, so no header or option carries over from the one before.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return {FetchResult::SendFailed, 0, "libcurl konnte nicht initialisiert werden"};
    CURL* c = curl.get();
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_slist* headers = nullptr;
    for (const auto& h : req.headers) headers = curl_slist_append(headers, h.c_str());
    // The credentials belong to the update server: never to another host, port or scheme.
    if (authorization && on_server(url, server))
      headers = curl_slist_append(headers, ("Authorization: " + *authorization).c_str());
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> keep_headers(headers, curl_slist_free_all);

    Hop hop;
    hop.sink = &sink;
    hop.max_body = req.max_body;
    hop.curl = c;
    // The window is kept at one second or more, the spacing of the samples.
    if (req.min_rate) hop.floor.emplace(*req.min_rate, std::max(std::chrono::seconds(1), limits.rate_window));
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    // Redirects are followed by the loop, not by curl, so that scheme, credentials and remaining
    // time are decided for each address.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps curl from using signals for its timeouts, which would disturb a program with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // At least 1, because curl reads 0 as its own default timeout.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::max<std::int64_t>(1, limits.connect.count())));
    // Less than one byte a second over the stall time: the server has stopped sending.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // A value of 0 would switch the stall check off.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<std::int64_t>(1, limits.stall.count())));
    // Each hop gets what is left of the request's time.
    if (req.time_limit) {
      // Elapsed time is rounded up, so the rest is never overstated: of 5000 ms, 1200.3 used count
      // as 1201 and leave 3799. A rest of zero or less becomes 1, since curl takes 0 for no limit.
      auto left = (*req.time_limit - std::chrono::ceil<std::chrono::milliseconds>(Clock::now() - started)).count();
      curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, left)));
    }
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &hop);
    if (hop.floor) {
      curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
      curl_easy_setopt(c, CURLOPT_XFERINFODATA, &hop);
      // curl calls the progress function only when progress is turned on.
      curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    }
    if (server.ca_file) {
      curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, add_ca_file);
      // Only the address is passed on, so the setting must stay alive and unchanged during the
      // transfer.
      curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &*server.ca_file);
    }

    CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    result.status = status;
    // Must come before the check of `rc`: after our own abort curl reports only a failed write.
    if (hop.stopped || hop.too_large) {
      result.kind = hop.stopped ? FetchResult::Stopped : FetchResult::TooLarge;
      return result;
    }
    if (rc != CURLE_OK) {
      std::string what = curl_easy_strerror(rc);
      // curl would say only that a callback aborted; the floor's text names the rate and the
      // window.
      if (hop.too_slow)
        what = hop.floor->description();
      else if (errbuf[0])
        what = fmt::format("{}: {}", what, errbuf);
      // A status shows that an answer had begun, so the failure lies in receiving; without one the
      // request itself failed.
      result.kind = status != 0 ? FetchResult::ReceiveFailed : FetchResult::SendFailed;
      result.error = what;
      return result;
    }
    char* location = nullptr;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
    if (status >= 300 && status < 400 && location) {
      // Ten redirects are followed, eleven requests in all: hop_no is 10 on the last one, and a
      // further redirect ends here.
      if (hop_no + 1 > kMaxRedirects) return {FetchResult::SendFailed, status, "zu viele Weiterleitungen"};
      // `location` points into the handle's memory; it is copied here before the handle is freed
      // at the end of this round.
      url = location;
      continue;
    }
    // A body with no bytes: the sink still learns the status.
    if (!hop.started && !start_body(hop, status))
      result.kind = hop.stopped ? FetchResult::Stopped : FetchResult::TooLarge;
    return result;
  }
}

}  // namespace tandrel::update
