#pragma once
// The self-update's one HTTPS client (libcurl with OpenSSL): certificate and host checks on,
// the system's CA store plus an optional PEM file of extra CAs. Only https is spoken. The
// Authorization header goes to the update server alone: redirects are followed by hand, and a
// hop to another host, port or scheme loses the header (a hop off https is refused). Every
// transfer has a connect limit and a stall limit, so a server that stops answering fails it; a
// request may bound its whole time, its body's size and its average rate as well.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel::update {

// Where the update server is and how to authenticate there (settings of the installation).
struct ServerConfig {
  std::string host;   // host name, optionally ":port"
  std::string owner;  // package owner, also the Basic user name
  std::optional<std::string> token;
  std::optional<std::string> ca_file;  // extra trusted CAs (PEM)
  bool operator==(const ServerConfig&) const = default;
};

// The parts of an https URL that decide whether it is on the update server.
struct Origin {
  std::string scheme;  // lower case
  std::string host;    // lower case, without brackets
  long port = 443;
  bool has_userinfo = false;
};
// nullopt when `url` cannot be parsed.
std::optional<Origin> parse_origin(const std::string& url);
// The configured server as an origin; nullopt when the host setting is not a plain host[:port].
std::optional<Origin> server_origin(const std::string& host_setting);
// True when `url` is https on exactly the configured host and port, without user info.
bool on_server(const std::string& url, const ServerConfig& server);

// True when the path of `url` names a file below `folder` (a path that ends in "/"), judged as
// a server would: after its dot segments are resolved and its percent escapes decoded, no
// segment of the rest is "." or "..".
bool path_below(const std::string& url, const std::string& folder);

// `url` as it may be shown: without the user name and password of its authority.
std::string without_userinfo(std::string_view url);

// "Basic " + base64(owner ":" token), or nullopt without token.
std::optional<std::string> basic_auth(const ServerConfig& server);

// The standard reason phrase of an HTTP status ("Not Found"); empty when unknown.
const char* reason_phrase(long status);

// How long a transfer may wait on the server. The defaults are the production values; tests
// shorten them.
struct TransferLimits {
  // Name lookup, TCP connect and TLS handshake together.
  std::chrono::milliseconds connect{20000};
  // A transfer that receives nothing for this long fails ("Operation too slow"); whole seconds,
  // at least one.
  std::chrono::seconds stall{30};
  // The manifest request as a whole. It is at most 1 MiB, which even a slow line brings in well
  // within this; a server that trickles it is cut off here.
  std::chrono::milliseconds manifest{120000};
  // The largest file a download takes. An executable or a bundle is far smaller; a server that
  // sends without end is cut off here instead of filling the disk.
  std::uint64_t max_download = std::uint64_t{1} << 30;
  // A download fails once it has brought in less than this many bytes a second on average over
  // the last `rate_window`. Even a slow line brings an update in far faster; a server that
  // trickles just above the stall limit would otherwise hold the transfer for days.
  std::uint64_t min_download_rate = 4096;
  std::chrono::seconds rate_window{300};
};
struct Request {
  std::string url;
  std::vector<std::string> headers;  // extra "Name: value" lines
  // The whole transfer, redirects included, fails once it has taken this long.
  std::optional<std::chrono::milliseconds> time_limit;
  // A body larger than this is not taken: a successful answer that announces more is refused
  // before the sink hears of it, one that grows past the bound is stopped there (the fetch ends
  // as `TooLarge`).
  std::optional<std::uint64_t> max_body;
  // Bytes a second that each hop must bring in on average over the limits' `rate_window`, once
  // it has run that long (the fetch ends as `SendFailed` or `ReceiveFailed`).
  std::optional<std::uint64_t> min_rate;
};

// What a fetch hands to the caller as the body arrives.
struct BodySink {
  // The final (non-redirect) status and the announced length (nullopt: unknown). Answer false
  // to receive no body (the fetch ends as `stopped`).
  std::function<bool(long status, std::optional<std::uint64_t> length)> start;
  // A piece of the body; answer false to stop (the fetch ends as `stopped`). Only what fits
  // the request's `max_body` arrives here.
  std::function<bool(const char* data, std::size_t size)> data;
};

struct FetchResult {
  enum Kind { Done, SendFailed, ReceiveFailed, Stopped, TooLarge } kind = Done;
  long status = 0;
  std::string error;  // the client's description for SendFailed / ReceiveFailed
};

// GETs `req.url` within `limits`, with `authorization` ("Basic …") on requests to the configured
// server only.
FetchResult fetch(const ServerConfig& server, const TransferLimits& limits, const Request& req,
                  const std::optional<std::string>& authorization, const BodySink& sink);

}  // namespace tandrel::update
