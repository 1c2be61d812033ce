// One WebSocket connection to the IDE extension: the writer serves the request queue one
// request at a time, the reader hands each reply to its waiting call. Both run on one strand of
// the runtime's pool. Boost.Beast stays inside this file (it compiles slowly).
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <nlohmann/json.hpp>

#include "desktop/ide.h"
#include "runtime/runtime_asio.h"
#include "util/json_read.h"
#include "util/log.h"
#include "util/text.h"

namespace tandrel::ide {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// A reply the IDE sent for one of our requests; nothing when the text is not one.
struct Reply {
  std::string id;
  Outcome outcome;
};

// The "id" member of the top-level object, followed at the top level only: the rest of the text
// may nest however deep. nlohmann's lexer ends the text at a raw NUL.
class IdScan {
 public:
  std::optional<std::string> id;

  bool null() { return other(); }
  bool boolean(bool) { return other(); }
  bool number_integer(Json::number_integer_t) { return other(); }
  bool number_unsigned(Json::number_unsigned_t) { return other(); }
  bool number_float(Json::number_float_t, const Json::string_t&) { return other(); }
  bool binary(Json::binary_t&) { return other(); }
  bool string(Json::string_t& s) {
    if (depth_ == 1 && at_id_) {
      id = std::move(s);
      return false;  // found: the rest is not read
    }
    return other();
  }
  bool start_object(std::size_t) { return open(); }
  bool start_array(std::size_t) { return open(); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(Json::string_t& k) {
    at_id_ = depth_ == 1 && k == "id";
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }

 private:
  bool other() {
    at_id_ = false;
    return true;
  }
  bool open() {
    ++depth_;
    return other();
  }
  bool close() {
    --depth_;
    return true;
  }
  std::size_t depth_ = 0;
  bool at_id_ = false;
};

// A reply that answers a request but is beyond what is read (nested too deep, a raw NUL): its
// call learns that at once instead of waiting out its time.
std::optional<Reply> unreadable_reply(const std::string& text, const json_read::Error& e) {
  std::string why;
  if (e.kind() == json_read::Error::Kind::TooDeep)
    why = "zu tief verschachtelt (mehr als " + std::to_string(json_read::kMaxDepth) + " Ebenen)";
  else if (text.find('\0') != std::string::npos)
    why = "enthält ein NUL-Byte";
  else
    return std::nullopt;
  IdScan scan;
  try {
    Json::sax_parse(text, &scan, Json::input_format_t::json, false);
  } catch (const Json::exception&) {
    log::ignored("a reply whose id cannot be found answers no call; it is dropped like any unreadable message");
    return std::nullopt;
  }
  if (!scan.id) return std::nullopt;
  return Reply{std::move(*scan.id), Outcome{false, nullptr, "IDE-Antwort nicht lesbar: " + why}};
}

// Read with the bound of all outside JSON: the result goes back as the answer of ide_call.
std::optional<Reply> read_reply(const std::string& text) {
  Json v;
  try {
    v = json_read::read(text,
                        {.top_level = json_read::DuplicateKeys::Refuse, .nested = json_read::DuplicateKeys::LastWins});
  } catch (const json_read::Error& e) {
    return unreadable_reply(text, e);
  }
  if (!v.is_object()) return std::nullopt;
  auto id = v.find("id");
  if (id == v.end() || !id->is_string()) return std::nullopt;
  auto error = v.find("error");
  if (error != v.end() && !error->is_string() && !error->is_null()) return std::nullopt;
  Reply r;
  r.id = id->get<std::string>();
  if (error != v.end() && error->is_string()) {
    r.outcome.ok = false;
    r.outcome.error = error->get<std::string>();
  } else {
    auto result = v.find("result");
    r.outcome.value = result == v.end() ? Json(nullptr) : std::move(*result);
  }
  return r;
}

// The wire form: compact, members id, command, args; args re-encoded with sorted keys.
std::string encode_request(const std::string& id, const IdeRequest& r) {
  nlohmann::json sorted = nlohmann::json::parse(r.args.dump());
  return "{\"id\":" + nlohmann::json(id).dump() + ",\"command\":" + nlohmann::json(r.command).dump() +
         ",\"args\":" + sorted.dump() + "}";
}

// How long the IDE has to answer our closing handshake.
constexpr std::chrono::seconds kCloseWait{5};

// What a call written to the IDE learns when the link ends before its answer came.
constexpr const char* kLinkEnded = "IDE-Verbindung beendet, bevor die Antwort kam";

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(net::any_io_executor ex, Shared<IdeConnector>& state, std::shared_ptr<RequestQueue> queue,
             std::uint64_t generation, std::uint16_t port, std::chrono::milliseconds open_timeout)
      : strand_(net::make_strand(ex)),
        ws_(strand_),
        state_(state),
        queue_(std::move(queue)),
        pending_(std::make_shared<Pending>()),
        generation_(generation),
        port_(port),
        open_timeout_(open_timeout) {}

  // However the connection ends, nothing more can be handed to it.
  ~Connection() { queue_->close_receiver(); }

  void start() {
    // The wake holds no reference of its own: the queue keeps the writer while a sender is left,
    // pending operations keep it while they run.
    std::weak_ptr<Connection> weak = shared_from_this();
    queue_->attach(
        [weak] {
          if (auto self = weak.lock()) net::post(self->strand_, [self] { self->pump(); });
        },
        shared_from_this());
    net::post(strand_, [self = shared_from_this()] {
      tcp::endpoint ep(net::ip::address_v4::loopback(), self->port_);
      // One bound for the TCP connect and the handshake; the stream closes the socket when it passes.
      beast::get_lowest_layer(self->ws_).expires_after(self->open_timeout_);
      beast::get_lowest_layer(self->ws_).async_connect(ep, beast::bind_front_handler(&Connection::on_connect, self));
    });
  }

 private:
  // Only the current connection speaks for the shared state.
  template <class F>
  void update_state(F&& f) {
    auto s = state_.lock();
    if (s->generation == generation_) f(*s);
  }

  void fail_open(const std::string& message) {
    update_state([&](IdeConnector& s) {
      s.connected = false;
      s.last_error = message;
    });
    writer_done_ = true;
    queue_->close_receiver();
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  void on_connect(beast::error_code ec) {
    if (ec) return fail_open(ec.message());
    ws_.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
      req.erase(beast::http::field::user_agent);
    }));
    ws_.async_handshake("127.0.0.1:" + std::to_string(port_), "/",
                        beast::bind_front_handler(&Connection::on_handshake, shared_from_this()));
  }

  void on_handshake(beast::error_code ec) {
    if (ec) return fail_open(ec.message());
    beast::get_lowest_layer(ws_).expires_never();
    update_state([](IdeConnector& s) {
      s.connected = true;
      s.last_error.reset();
    });
    open_ = true;
    reading_ = true;
    read_next();
    pump();
  }

  void read_next() { ws_.async_read(in_, beast::bind_front_handler(&Connection::on_read, shared_from_this())); }

  void on_read(beast::error_code ec, std::size_t) {
    if (ec) {
      // Closed by the IDE, end of stream or a failed read: the connection is gone. Only a failed
      // read (a frame that breaks the protocol, a message over the limit, a reset) has a reason
      // to show.
      const bool failed = ec != websocket::error::closed && ec != net::error::eof;
      reading_ = false;
      update_state([&](IdeConnector& s) {
        s.connected = false;
        if (failed) s.last_error = ec.message();
      });
      answer_written_with_link_ended();
      return;
    }
    if (ws_.got_text()) {
      if (auto reply = read_reply(beast::buffers_to_string(in_.data()))) {
        if (auto entry = pending_->take(reply->id)) entry->reply.set_value(std::move(reply->outcome));
      }
    }
    in_.consume(in_.size());
    read_next();
  }

  void pump() {
    if (!open_ || writing_ || writer_done_) return;
    bool closed = false;
    auto request = queue_->pop(closed);
    if (!request) {
      if (closed) {
        writer_done_ = true;
        queue_->close_receiver();
        close();
      }
      return;
    }
    std::string id = text::uuid_v4();
    out_ = encode_request(id, *request);
    auto ticket = request->ticket;
    // The entry is in place before the request goes out, so an immediate reply finds it.
    pending_->insert(id, std::move(*request));
    bool given_up;
    {
      std::lock_guard lock(ticket->m);
      given_up = ticket->abandoned;
      if (!given_up) {
        ticket->pending = pending_;
        ticket->id = id;
      }
    }
    if (given_up) {
      pending_->take(id);
      return pump();
    }
    writing_ = true;
    ws_.text(true);
    ws_.async_write(net::buffer(out_), beast::bind_front_handler(&Connection::on_write, shared_from_this()));
  }

  // The channel has closed (a newer ide_connect, or ide_disconnect) and everything queued is
  // written. No call waits on this connection any more, since each holds a sender until it has
  // its answer or gives up: the IDE is told with a closing handshake, bounded, so that one that
  // never answers it cannot keep the socket.
  void close() {
    if (!reading_) return;  // the IDE has closed already; the socket goes with this connection
    ws_.set_option(websocket::stream_base::timeout{
        .handshake_timeout = kCloseWait, .idle_timeout = websocket::stream_base::none(), .keep_alive_pings = false});
    ws_.async_close(websocket::close_code::normal, [self = shared_from_this()](beast::error_code) {});
  }

  // No answer can reach the calls written so far: each learns it now, not at its time limit.
  void answer_written_with_link_ended() {
    for (auto& entry : pending_->take_all()) entry.reply.set_value(Outcome{false, nullptr, kLinkEnded});
  }

  void on_write(beast::error_code ec, std::size_t) {
    writing_ = false;
    // Written after the reader ended: nothing reads its answer.
    if (!ec && !reading_) answer_written_with_link_ended();
    if (ec) {
      update_state([&](IdeConnector& s) {
        s.connected = false;
        s.last_error = ec.message();
      });
      writer_done_ = true;
      queue_->close_receiver();
      return;
    }
    pump();
  }

  net::strand<net::any_io_executor> strand_;
  websocket::stream<beast::tcp_stream> ws_;
  Shared<IdeConnector>& state_;
  std::shared_ptr<RequestQueue> queue_;
  std::shared_ptr<Pending> pending_;
  std::uint64_t generation_;
  std::uint16_t port_;
  std::chrono::milliseconds open_timeout_;
  beast::flat_buffer in_;
  std::string out_;
  bool open_ = false;
  bool reading_ = false;
  bool writing_ = false;
  bool writer_done_ = false;
};

}  // namespace

void start_connection(Runtime& rt, Shared<IdeConnector>& state, std::shared_ptr<RequestQueue> queue,
                      std::uint64_t generation, std::uint16_t port, std::chrono::milliseconds open_timeout) {
  auto c = std::make_shared<Connection>(asio_pool(rt).get_executor(), state, std::move(queue), generation, port,
                                        open_timeout);
  c->start();
}

}  // namespace tandrel::ide
