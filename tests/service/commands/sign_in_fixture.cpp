/*
 * Plays both remote sides of a browser sign-in, the service's endpoints and the browser that calls
 * the loopback callback. The scripted oauth/start stores the port it was posted in a shared
 * atomic; when the app then opens the launch address, the hook set by play_browser reads that port
 * and sends the callback from a background thread. The page it gets reaches the test through
 * BrowserVisit. Start must therefore be answered before the address is opened, or the port is
 * still 0. Requests go over raw sockets so that a test decides how the bytes are split and when
 * the connection closes.
 */
#include "sign_in_fixture.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <stdexcept>

#include "app/capture_store_setup.hpp"
#include "base/unique_fd.hpp"
#include "service/commands/sign_in_url.hpp"

namespace lumivare::service::test {
namespace {

using nlohmann::json;
using testing::FakeResponse;
using testing::RecordedRequest;

UniqueFd connect_loopback(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  // A generous bound, so that a server that never answers fails the test
  // instead of hanging it.
  timeval limit{.tv_sec = 30, .tv_usec = 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return UniqueFd();
  return fd;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE could end
    // the whole test process.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    // A send may take only a part: if 60 of 100 bytes went, the next round sends the other 40.
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

std::string read_to_end(int fd) {
  std::string response;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
    // Zero is the server's close, negative an error or the 30-second timeout; both return what has
    // arrived so far.
    if (got <= 0) break;
    response.append(buffer, static_cast<std::size_t>(got));
  }
  return response;
}

}  // namespace

RawExchange raw_http_exchange(std::uint16_t port, std::string_view bytes) {
  RawRequestOptions options;
  options.pieces = {std::string(bytes)};
  return raw_http_exchange(port, options);
}

RawExchange raw_http_exchange(std::uint16_t port, const RawRequestOptions& options) {
  UniqueFd fd = connect_loopback(port);
  if (!fd) return {};
  RawExchange exchange{.connected = true, .response = {}};
  for (std::size_t i = 0; i < options.pieces.size(); ++i) {
    // Pauses fall only between pieces, so three pieces give two pauses.
    if (i > 0 && options.pause.count() > 0) std::this_thread::sleep_for(options.pause);
    // A server may answer and close before it has read everything, so a failed send still goes on
    // to the read.
    if (!send_all(fd.get(), options.pieces[i])) break;
  }
  // Checked before `hold_open`, so it wins when both are set; the descriptor closes on return.
  if (options.close_after_send) return exchange;
  // Closing only the sending half shows the server the end of the request while its answer can
  // still be read.
  if (!options.hold_open) ::shutdown(fd.get(), SHUT_WR);
  exchange.response = read_to_end(fd.get());
  return exchange;
}

std::string callback_request(std::uint16_t port, std::string_view query) {
  return "GET /oauth/callback?" + std::string(query) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nUser-Agent: test-browser\r\nAccept: text/html\r\n\r\n";
}

bool port_refuses(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  // Only a refusal counts: a timeout or a failed socket gives false. errno is read before the
  // descriptor's destructor can change it.
  return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 &&
         errno == ECONNREFUSED;
}

std::string status_line(std::string_view response) {
  const std::size_t end = response.find("\r\n");
  if (end == std::string_view::npos) return {};
  return std::string(response.substr(0, end));
}

TestApp::~TestApp() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  // Joined without the lock, because a job still running may need mutex_ to finish.
  for (auto& thread : threads) thread.join();
}

std::vector<TestApp::Event> TestApp::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> TestApp::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

void TestApp::in_background(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  threads_.emplace_back(std::move(job));
}

shell::ShellResult<void> TestApp::emit(std::string_view event, const json& payload) {
  std::lock_guard lock(mutex_);
  events_.push_back(Event{std::string(event), payload});
  return {};
}

shell::ShellResult<void> TestApp::open_url(std::string_view url) {
  if (open_fails.load()) return shell::shell_failure("no browser");
  {
    std::lock_guard lock(mutex_);
    opened_.emplace_back(url);
  }
  // Called without the lock, since the hook may call in_background, which takes the same mutex.
  // The address is already recorded by then.
  if (on_open) on_open(std::string(url));
  return {};
}

void TestApp::exit(int code) { throw std::runtime_error("exit " + std::to_string(code)); }

std::string token43(char fill) { return std::string(42, fill) + "_"; }

// The handlers keep copies of the script, so later edits to it have no effect; only the port is
// shared, through its pointer.
void script_oauth(testing::FakeService& service, const OAuthScript& script) {
  service.on("GET", "/api/auth/desktop/capabilities", FakeResponse::json(200, script.capabilities));
  auto port = script.loopback_port;
  const std::string launch = script.launch_url.empty()
                                 ? service.origin() + "/api/auth/desktop/oauth/launch?id=" + script.server_attempt_id
                                 : script.launch_url;
  service.on("POST", "/api/auth/desktop/oauth/start", [port, launch, script](const RecordedRequest& request) {
    const json body = request.json_body();
    // A missing, negative or non-numeric port leaves the stored value as it was, and the start is
    // still answered with 200.
    if (body.is_object() && body.contains("loopbackPort") && body["loopbackPort"].is_number_unsigned()) {
      port->store(body["loopbackPort"].get<int>());
    }
    return FakeResponse::json(
        200, {{"id", script.server_attempt_id}, {"url", launch}, {"expiresAt", "2030-01-01T00:00:00.000Z"}});
  });
  service.on("POST", "/api/auth/desktop/oauth/result", [script](const RecordedRequest& request) {
    const json body = request.json_body();
    if (body.is_object() && body.value("completionProof", std::string()) == script.proof) {
      return FakeResponse::json(200, {{"code", script.code}, {"accounts", script.accounts}});
    }
    return FakeResponse::json(202, {{"pending", true}});
  });
  service.on("POST", "/api/auth/desktop/oauth/cancel", FakeResponse::json(200, json::object()));
  service.on("POST", "/api/auth/desktop/exchange", [](const RecordedRequest& request) {
    const json body = request.json_body();
    // Echoes the chosen account back; "acct-x" shows that the request named none.
    return FakeResponse::json(200, session_json("access-new", "refresh-new", body.value("accountId", "acct-x")));
  });
}

void BrowserVisit::set(std::string page) {
  std::lock_guard lock(mutex_);
  page_ = std::move(page);
}

std::optional<std::string> BrowserVisit::wait() {
  std::optional<std::string> page;
  wait_until([&] {
    std::lock_guard lock(mutex_);
    page = page_;
    // An empty page counts as arrived; only a visit that never reported gives nullopt.
    return page.has_value();
  });
  return page;
}

void play_browser(TestApp& app, const OAuthScript& script, std::shared_ptr<BrowserVisit> visit) {
  // The app and the script are held by reference and must outlive the hook; the background job
  // below takes copies.
  app.on_open = [&app, script, visit = std::move(visit)](const std::string& url) {
    const auto parsed = parse_absolute_url(url);
    std::string id;
    if (parsed && parsed->query) {
      for (const auto& [name, value] : decode_form_pairs(*parsed->query)) {
        if (name == "id") id = value;
      }
    }
    // Read when the address is opened, not when the hook is set, because oauth/start stores it in
    // between.
    const auto port = static_cast<std::uint16_t>(script.loopback_port->load());
    app.in_background([port, id, proof = script.proof, visit] {
      const auto exchange = raw_http_exchange(port, callback_request(port, "id=" + id + "&proof=" + proof));
      // A failed connection stores an empty page, so a waiting test does not run into its time
      // limit.
      if (visit) visit->set(exchange.response);
    });
  };
}

SignInTimings fast_timings() {
  SignInTimings timings;
  timings.challenge_poll_wait = std::chrono::milliseconds(10);
  timings.oauth_poll_wait = std::chrono::milliseconds(10);
  timings.oauth_retry_min = std::chrono::milliseconds(10);
  timings.oauth_retry_max = std::chrono::milliseconds(40);
  return timings;
}

std::shared_ptr<AppState> sign_in_state(const testing::FakeService& service) {
  auto state = std::make_shared<AppState>();
  state->config = config_for(service.origin());
  state->http_client = client_trusting(service.ca_file());
  state->session = std::make_shared<SessionState>();
  state->preferences = std::make_shared<Guarded<StoredPreferences>>(StoredPreferences{std::string(kDeviceId), {}});
  return state;
}

void SignInTest::add_active_recording() {
  capture::CaptureManifest record;
  record.id = "3f2b8c1e-9d4a-4b7e-8f00-1a2b3c4d5e6f";
  record.state = "recording";
  capture::CaptureRecords records;
  records.emplace(record.id, record);
  capture::install_capture_store(
      *state, std::make_shared<capture::CaptureStore>(folder.path(), std::move(records), UniqueFd()));
}

std::optional<std::string> SignInTest::browser_server_attempt_id() {
  auto held = sign_in_slots->browser_sign_in.lock();
  if (!held || !held->get()) return std::nullopt;
  // An empty string means a sign-in is held but has no server id yet; nullopt means none is held
  // or the lock gave nothing.
  return held->get()->server_attempt_id.value_or(std::string());
}

bool SignInTest::browser_slot_empty() {
  auto held = sign_in_slots->browser_sign_in.lock();
  // A lock that gives nothing answers false, so true is a slot really seen empty.
  return held && !held->get();
}

}  // namespace lumivare::service::test
