// The libcurl driver: the callbacks libcurl calls, the multi handle's
// socket and timer plumbing on Asio, and the options of each transfer.

#include "service/detail/curl_transfer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <openssl/ssl.h>
#include <boost/asio/bind_executor.hpp>

#include "core/curl_descriptors.hpp"
#include "core/curl_policy.hpp"

namespace lumivare::service::detail {

SocketWatch::SocketWatch(const asio::any_io_executor& strand_executor, curl_socket_t fd, std::uint64_t serial)
    : descriptor(strand_executor), id(serial) {
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) throw std::system_error(errno, std::generic_category(), "dup");
  descriptor.assign(own);
  identity = file_identity(own);
}

SocketWatch::~SocketWatch() {
  error_code ignored;
  descriptor.close(ignored);
}

std::pair<dev_t, ino_t> SocketWatch::file_identity(int fd) noexcept {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return {0, 0};
  return {status.st_dev, status.st_ino};
}

namespace {

// libcurl callbacks. They run inside libcurl calls made on the strand and
// must not let an exception out into C code.

int on_socket(CURL*, curl_socket_t socket, int what, void* client, void*) noexcept {
  auto* core = static_cast<ClientCore*>(client);
  try {
    if (what == CURL_POLL_REMOVE) {
      core->forget_socket(socket);
    } else {
      core->watch_socket(socket, what);
    }
    return 0;
  } catch (...) {
    return -1;
  }
}

int on_timer(CURLM*, long timeout_ms, void* client) noexcept {
  try {
    static_cast<ClientCore*>(client)->set_timer(timeout_ms);
    return 0;
  } catch (...) {
    return -1;
  }
}

int on_close_socket(void* client, curl_socket_t socket) noexcept {
  // The watch's duplicate goes first, or it would keep the connection open.
  static_cast<ClientCore*>(client)->forget_socket(socket);
  return ::close(socket);
}

CURLcode on_ssl_context(CURL*, void* ssl_context, void*) noexcept {
  // Plaintext records in OpenSSL's buffers are wiped when released: they
  // carry tokens in both directions.
  SSL_CTX_set_options(static_cast<SSL_CTX*>(ssl_context), SSL_OP_CLEANSE_PLAINTEXT);
  return CURLE_OK;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  const std::string_view line(data, bytes);
  std::optional<Resume> ready;
  try {
    std::lock_guard lock(transfer->mutex);
    if (transfer->abandoned) return 0;
    if (line.starts_with("HTTP/")) {
      // A new response begins (the final one after a 100 Continue).
      transfer->reply_headers.clear();
    } else if (trim_http_whitespace(line).empty()) {
      long code = 0;
      curl_easy_getinfo(transfer->easy.get(), CURLINFO_RESPONSE_CODE, &code);
      if (code >= 100 && code < 200) {
        transfer->reply_headers.clear();
      } else {
        transfer->status = static_cast<std::uint16_t>(std::clamp<long>(code, 0, 0xFFFF));
        transfer->headers_done = true;
        ready = transfer->take_ready_waiter_locked();
      }
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      transfer->reply_headers.emplace_back(ascii_lower(trim_http_whitespace(line.substr(0, colon))),
                                           std::string(trim_http_whitespace(line.substr(colon + 1))));
    }
  } catch (...) {
    return 0;
  }
  complete(std::move(ready), {});
  return bytes;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  std::optional<Resume> ready;
  try {
    std::lock_guard lock(transfer->mutex);
    if (transfer->abandoned) return 0;
    if (transfer->pending.size() >= kPauseThreshold) {
      // libcurl keeps these bytes and offers them again after the resume.
      transfer->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    transfer->pending.append(std::string_view(data, bytes));
    ready = transfer->take_ready_waiter_locked();
  } catch (...) {
    return 0;
  }
  complete(std::move(ready), {});
  return bytes;
}

// Pulls the next piece of a streamed body, never past its declared length:
// a source that ends early or fails aborts the transfer, so a short body is
// never left for the peer to wait on.
std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user) noexcept {
  auto* transfer = static_cast<Transfer*>(user);
  {
    std::lock_guard lock(transfer->mutex);
    if (transfer->abandoned) return CURL_READFUNC_ABORT;
  }
  const auto& body = transfer->request.streamed_body();
  if (!body || !body->source) return CURL_READFUNC_ABORT;
  const std::uint64_t left = body->length - transfer->body_bytes_read;
  if (left == 0) return 0;
  const std::size_t room = static_cast<std::size_t>(
      std::min<std::uint64_t>({static_cast<std::uint64_t>(size * count), body->max_chunk, left}));
  const auto got = body->source->read(std::span<char>(buffer, room));
  if (got && *got == RequestBodySource::kNotReady) {
    // The source calls back once it has bytes (resume_sending).
    transfer->sending_paused = true;
    return CURL_READFUNC_PAUSE;
  }
  if (!got || *got == 0 || *got > room) return CURL_READFUNC_ABORT;
  transfer->body_bytes_read += *got;
  return *got;
}

std::optional<std::uint64_t> parse_content_length(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

}  // namespace

std::optional<std::uint64_t> Transfer::content_length_locked() const {
  // Only an exact length counts: a reply with a transfer coding has none,
  // whatever Content-Length it also carries.
  std::optional<std::uint64_t> declared;
  for (const auto& [name, value] : reply_headers) {
    if (name == "transfer-encoding") return std::nullopt;
    if (name == "content-length" && !declared) declared = parse_content_length(value);
  }
  return declared;
}

bool ClientCore::open_multi() {
  multi.reset(new_close_on_exec_multi());
  if (!multi) return false;
  curl_multi_setopt(multi.get(), CURLMOPT_SOCKETFUNCTION, &on_socket);
  curl_multi_setopt(multi.get(), CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi.get(), CURLMOPT_TIMERFUNCTION, &on_timer);
  curl_multi_setopt(multi.get(), CURLMOPT_TIMERDATA, this);
  return true;
}

void ClientCore::close_multi() noexcept {
  if (!multi) return;
  closed = true;
  // No more timer updates while libcurl tears its connections down; the
  // socket callback still forgets each socket as it goes.
  curl_multi_setopt(multi.get(), CURLMOPT_TIMERFUNCTION, nullptr);
  for (auto& [easy, transfer] : running) curl_multi_remove_handle(multi.get(), easy);
  multi.reset();
  sockets.clear();
}

void ClientCore::start(const std::shared_ptr<Transfer>& transfer) {
  if (const auto& streamed = transfer->request.streamed_body(); streamed && streamed->source) {
    // A source without bytes ready pauses the sending; its call brings the
    // transfer back on the strand.
    streamed->source->when_ready([core = weak_from_this(), weak = std::weak_ptr<Transfer>(transfer)] {
      const auto self = core.lock();
      if (!self) return;
      asio::post(self->strand, [self, weak] {
        if (const auto paused = weak.lock()) self->resume_sending(paused);
      });
    });
  }
  std::optional<TransportError> refused;
  if (closed) {
    refused = TransportError{"the client is closed"};
  } else if (curl_multi_add_handle(multi.get(), transfer->easy.get()) != CURLM_OK) {
    refused = TransportError{"the transfer could not be started"};
  }
  if (refused) {
    std::optional<Resume> ready;
    {
      std::lock_guard lock(transfer->mutex);
      transfer->finish_locked(std::move(refused));
      ready = transfer->take_ready_waiter_locked();
    }
    complete(std::move(ready), {});
    return;
  }
  transfer->in_multi = true;
  running.emplace(transfer->easy.get(), transfer);

  auto limit = settings.total_timeout;
  if (const auto own = transfer->request.timeout()) {
    limit = transfer->request.timeout_replaces_client_limit() ? *own : std::min(limit, *own);
  }
  transfer->deadline.expires_after(limit);
  transfer->deadline.async_wait(asio::bind_executor(strand, [self = shared_from_this(), transfer](error_code ec) {
    if (ec) return;
    self->finish(*transfer, TransportError{"timed out"});
  }));
}

void ClientCore::finish(Transfer& transfer, std::optional<TransportError> error) {
  if (transfer.in_multi) {
    transfer.in_multi = false;
    if (multi) curl_multi_remove_handle(multi.get(), transfer.easy.get());
  }
  transfer.deadline.cancel();
  // Keep the transfer alive until the end of this function: `running`
  // may hold its last reference.
  const auto keep = transfer.shared_from_this();
  running.erase(transfer.easy.get());
  std::optional<Resume> ready;
  {
    std::lock_guard lock(transfer.mutex);
    transfer.finish_locked(std::move(error));
    ready = transfer.take_ready_waiter_locked();
  }
  complete(std::move(ready), {});
}

void ClientCore::abandon(const std::shared_ptr<Transfer>& transfer) {
  {
    std::lock_guard lock(transfer->mutex);
    transfer->abandoned = true;
  }
  finish(*transfer, TransportError{"abandoned"});
}

void ClientCore::resume(const std::shared_ptr<Transfer>& transfer) {
  if (!transfer->in_multi) return;
  {
    std::lock_guard lock(transfer->mutex);
    if (!transfer->paused) return;
    transfer->paused = false;
  }
  // May call the body callback at once with the bytes held back. Sending
  // stays paused while the body's source has nothing ready.
  curl_easy_pause(transfer->easy.get(), transfer->sending_paused ? CURLPAUSE_SEND : CURLPAUSE_CONT);
}

void ClientCore::resume_sending(const std::shared_ptr<Transfer>& transfer) {
  if (!transfer->in_multi || !transfer->sending_paused) return;
  transfer->sending_paused = false;
  bool receiving_paused = false;
  {
    std::lock_guard lock(transfer->mutex);
    receiving_paused = transfer->paused;
  }
  // May call the read callback at once.
  curl_easy_pause(transfer->easy.get(), receiving_paused ? CURLPAUSE_RECV : CURLPAUSE_CONT);
}

void ClientCore::shut_down() {
  while (!running.empty()) {
    const auto transfer = running.begin()->second;
    finish(*transfer, TransportError{"the client is closed"});
  }
  timer.cancel();
  close_multi();
}

void ClientCore::drive(curl_socket_t socket, int events) {
  if (!multi) return;
  int still_running = 0;
  curl_multi_socket_action(multi.get(), socket, events, &still_running);
  collect_finished();
}

void ClientCore::collect_finished() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    const auto found = running.find(message->easy_handle);
    if (found == running.end()) continue;
    const CURLcode result = message->data.result;
    const auto transfer = found->second;
    std::optional<TransportError> error;
    if (result != CURLE_OK) error = TransportError{curl_easy_strerror(result)};
    finish(*transfer, std::move(error));
  }
}

void ClientCore::watch_socket(curl_socket_t socket, int what) {
  auto& watch = sockets[socket];
  if (watch && !watch->watches(socket)) watch.reset();
  if (!watch) watch = std::make_unique<SocketWatch>(strand, socket, ++next_watch_id);
  watch->wanted = what;
  watch->readiness_checks = 0;
  arm(socket, *watch);
  check_readiness(socket, *watch);
}

void ClientCore::forget_socket(curl_socket_t socket) noexcept { sockets.erase(socket); }

void ClientCore::arm(curl_socket_t socket, SocketWatch& watch) {
  const auto wait = [&](asio::posix::descriptor_base::wait_type type, int event) {
    watch.descriptor.async_wait(
        type, asio::bind_executor(strand, [self = shared_from_this(), socket, id = watch.id, event](error_code ec) {
          self->on_ready(socket, id, event, ec);
        }));
  };
  if ((watch.wanted & CURL_POLL_IN) != 0 && !watch.read_pending) {
    watch.read_pending = true;
    wait(asio::posix::descriptor_base::wait_read, CURL_CSELECT_IN);
  }
  if ((watch.wanted & CURL_POLL_OUT) != 0 && !watch.write_pending) {
    watch.write_pending = true;
    wait(asio::posix::descriptor_base::wait_write, CURL_CSELECT_OUT);
  }
}

void ClientCore::on_ready(curl_socket_t socket, std::uint64_t id, int event, const error_code& ec) {
  auto found = sockets.find(socket);
  if (found == sockets.end() || found->second->id != id) return;
  SocketWatch& watch = *found->second;
  (event == CURL_CSELECT_IN ? watch.read_pending : watch.write_pending) = false;
  if (ec == asio::error::operation_aborted) return;
  watch.readiness_checks = 0;
  drive(socket, ec ? CURL_CSELECT_ERR : event);
  // The drive may have removed or replaced the watch.
  found = sockets.find(socket);
  if (found == sockets.end() || found->second->id != id) return;
  arm(socket, *found->second);
  check_readiness(socket, *found->second);
}

// Asio waits on sockets edge-triggered: readiness that already existed
// when the wait started does not wake it. libcurl may stop reading before a
// socket is drained, so after every turn the socket is polled once and,
// when it is still ready for what libcurl wants, driven again.
void ClientCore::check_readiness(curl_socket_t socket, SocketWatch& watch) {
  if (watch.readiness_checks >= kMaxReadinessChecks) return;
  pollfd probe{watch.descriptor.native_handle(), 0, 0};
  if ((watch.wanted & CURL_POLL_IN) != 0) probe.events |= POLLIN;
  if ((watch.wanted & CURL_POLL_OUT) != 0) probe.events |= POLLOUT;
  if (probe.events == 0 || ::poll(&probe, 1, 0) <= 0) return;
  int events = 0;
  if ((probe.revents & (POLLIN | POLLHUP)) != 0 && (watch.wanted & CURL_POLL_IN) != 0) events |= CURL_CSELECT_IN;
  if ((probe.revents & POLLOUT) != 0 && (watch.wanted & CURL_POLL_OUT) != 0) events |= CURL_CSELECT_OUT;
  if ((probe.revents & POLLERR) != 0) events |= CURL_CSELECT_ERR;
  if (events == 0) return;
  ++watch.readiness_checks;
  asio::post(strand, [self = shared_from_this(), socket, id = watch.id, events] {
    const auto found = self->sockets.find(socket);
    if (found == self->sockets.end() || found->second->id != id) return;
    self->drive(socket, events);
    const auto again = self->sockets.find(socket);
    if (again == self->sockets.end() || again->second->id != id) return;
    self->arm(socket, *again->second);
    self->check_readiness(socket, *again->second);
  });
}

void ClientCore::set_timer(long timeout_ms) {
  timer.cancel();
  if (timeout_ms < 0) return;
  timer.expires_after(std::chrono::milliseconds(timeout_ms));
  timer.async_wait(asio::bind_executor(strand, [self = shared_from_this()](error_code ec) {
    if (ec) return;
    self->drive(CURL_SOCKET_TIMEOUT, 0);
  }));
}

// The sizes libcurl accepts for its upload buffer (its default is 64 KiB).
constexpr std::size_t kMinUploadBuffer = std::size_t{16} * 1024;
constexpr std::size_t kMaxUploadBuffer = std::size_t{2} * 1024 * 1024;

// Builds the libcurl handle of a request: every option that is not the
// library's default is set here.
std::optional<std::string> configure(Transfer& transfer, const HttpClientSettings& settings) {
  transfer.easy.reset(curl_easy_init());
  CURL* easy = transfer.easy.get();
  if (easy == nullptr) return "the transfer could not be created";
  const HttpRequest& request = transfer.request;

  const auto ok = [](CURLcode code) { return code == CURLE_OK; };
  bool set = apply_curl_transport_policy(easy, "http,https", settings.connect_timeout, settings.trusted_ca_file) &&
             ok(curl_easy_setopt(easy, CURLOPT_URL, request.url().c_str())) &&
             ok(curl_easy_setopt(easy, CURLOPT_PRIVATE, &transfer)) &&
             ok(curl_easy_setopt(easy, CURLOPT_USERAGENT, settings.user_agent.c_str())) &&
             ok(curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &on_close_socket)) &&
             ok(curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, transfer.core.get())) &&
             ok(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header)) &&
             ok(curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer)) &&
             ok(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body)) &&
             ok(curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer));
  if (!set) return "the transfer could not be configured";
  // The library's own TLS context hook is optional (another TLS backend
  // would refuse it); the plaintext wiping it adds is best effort.
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &on_ssl_context);

  const std::string& method = request.method();
  const auto& body = request.body();
  const auto& streamed = request.streamed_body();
  if (streamed) {
    set = ok(curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L)) &&
          ok(curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(streamed->length))) &&
          ok(curl_easy_setopt(easy, CURLOPT_READFUNCTION, &on_read)) &&
          ok(curl_easy_setopt(easy, CURLOPT_READDATA, &transfer)) &&
          // One buffer of libcurl's per hand-over: a larger hand-over then
          // costs one turn of the event loop, not one per 64 KiB.
          ok(curl_easy_setopt(
              easy, CURLOPT_UPLOAD_BUFFERSIZE,
              static_cast<long>(std::clamp<std::size_t>(streamed->max_chunk, kMinUploadBuffer, kMaxUploadBuffer))));
    if (set && method != "PUT") set = ok(curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str()));
  } else if (method == "GET" && !body) {
    set = ok(curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L));
  } else {
    if (method == "POST") {
      set = ok(curl_easy_setopt(easy, CURLOPT_POST, 1L));
    } else {
      set = ok(curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str()));
    }
    if (body || method == "POST") {
      // libcurl reads the bytes in place; the request owns them until the
      // transfer ends.
      const std::string_view bytes = body ? body->view() : std::string_view();
      set = set && ok(curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes.size()))) &&
            ok(curl_easy_setopt(easy, CURLOPT_POSTFIELDS, bytes.empty() ? "" : bytes.data()));
    }
  }
  if (!set) return "the method could not be set";

  for (const HttpHeader& header : request.headers()) {
    // "Name;" is libcurl's way to send a header with an empty value
    // ("Name:" would remove it).
    SecretBuffer line(header.name);
    line.append(header.value.empty() ? ";" : ": ");
    line.append(header.value.view());
    line.append(std::string_view("\0", 1));
    if (!transfer.header_list.append(line.view().data())) return "the headers could not be set";
  }
  if (streamed) {
    // The length is declared by us, and the body follows the headers at
    // once: waiting for "100 Continue" would only add a round trip.
    if (!request.has_header("Content-Length")) {
      const std::string length = "Content-Length: " + std::to_string(streamed->length);
      if (!transfer.header_list.append(length.c_str())) return "the headers could not be set";
    }
    if (!transfer.header_list.append("Expect:")) return "the headers could not be set";
  }
  for (const std::string& name : request.suppressed_headers()) {
    // "Name:" removes a header libcurl would add by itself.
    const std::string line = name + ":";
    if (!transfer.header_list.append(line.c_str())) return "the headers could not be set";
  }
  if ((body || streamed || method == "POST") && !request.has_header("Content-Type")) {
    // Otherwise libcurl labels every body as a form.
    if (!transfer.header_list.append("Content-Type:")) return "the headers could not be set";
  }
  if (!ok(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.header_list.get()))) {
    return "the headers could not be set";
  }
  return std::nullopt;
}

std::optional<std::string> initialise_library_once() {
  static const std::optional<std::string> outcome = []() -> std::optional<std::string> {
    // A peer that closes a TLS connection must not end the process: OpenSSL
    // writes to sockets without MSG_NOSIGNAL.
    ::signal(SIGPIPE, SIG_IGN);
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return "libcurl could not be initialised";
    return std::nullopt;
  }();
  return outcome;
}

}  // namespace lumivare::service::detail
