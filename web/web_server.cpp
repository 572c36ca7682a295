// SPDX-License-Identifier: MIT
#include "web/web_server.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <map>
#include <optional>

#include <boost/asio.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "remote/scpi_engine.h"
#include "remote/tcp_socket.h"
#include "web/any_stream.h"

namespace web {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

// Each TLS handshake and each request read must finish within this time, or the connection ends.
constexpr auto HTTP_TIMEOUT = std::chrono::seconds(30);
// stop waits at most this long for the loop to close everything.
constexpr auto STOP_WAIT = std::chrono::seconds(5);
// A larger request body makes the parser fail, and the connection is closed.
constexpr std::uint64_t MAX_BODY_BYTES = 16 * 1024;
// Beast writes versions as major times ten plus minor, so 11 is HTTP/1.1.
constexpr int HTTP_VERSION_1_1 = 11;
// Lines from a page not yet taken in by the host: past this, the page is not read
// from until they have run.
constexpr std::size_t PAGE_BUDGET_BYTES = remote::CLIENT_BUDGET_BYTES;
constexpr const char* SERVER_NAME = "klyxfs";
// Messages waiting to go to a page that does not read them: past this it is closed.
constexpr std::size_t MAX_QUEUED_MESSAGES = 1024;
// A page's WebSocket is pinged when quiet, and closed when it has not answered for
// this long.
constexpr auto PAGE_IDLE_TIMEOUT = std::chrono::seconds(60);
// A WebSocket whose opening handshake takes longer than this is dropped.
constexpr auto PAGE_HANDSHAKE_TIMEOUT = std::chrono::seconds(30);

// An absent header gives an empty string.
std::string headerOf(const http::request<http::string_body>& r, http::field f) {
    const auto it = r.find(f);
    return it == r.end() ? std::string() : std::string(it->value());
}

// The lines of one WebSocket message: one SCPI program message each.
std::vector<std::string> linesOf(const std::string& text) {
    // Lines are split on '\n', a trailing '\r' is dropped, and empty lines are skipped. For
    // example, "A\r\n\nB" gives ["A", "B"].
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The <= lets the text after the last newline become a line. A trailing newline then gives an
    // empty line, which is skipped.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// why is inserted as it is, so it may contain no quote or backslash. Its only caller passes fixed
// text.
std::string refusedMessage(const std::string& why) {
    return "{\"type\":\"refused\",\"reason\":\"" + why + "\"}";
}

// Wraps a reply line as a JSON string, escaping quotes, backslashes and control bytes. Bytes of
// 0x80 and above pass unchanged.
std::string replyMessage(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            escaped += '\\';
            escaped += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            static constexpr char HEX[] = "0123456789abcdef";
            escaped += "\\u00";
            escaped += HEX[(c >> 4) & 0xF];
            escaped += HEX[c & 0xF];
        } else {
            escaped += c;
        }
    }
    return "{\"type\":\"reply\",\"text\":\"" + escaped + "\"}";
}

}  // namespace

bool parseHttpAddress(const std::string& text, remote::ListenAddress& out, std::string& error) {
    remote::ListenAddress a;
    if (!remote::parseListenAddress(text, a, error)) return false;
    const bool bracketed = !text.empty() && text[0] == '[';
    const bool portGiven =
        bracketed ? text.find("]:") != std::string::npos : text.find(':') != std::string::npos;
    if (!portGiven) a.port = DEFAULT_HTTP_PORT;
    out = a;
    return true;
}

// What the server knows of a page's WebSocket, whatever its stream.
struct Page {
    virtual ~Page() = default;
    // Queues a message; a state replaces a state still waiting to go.
    virtual void deliver(std::string text, bool state) = 0;
    virtual void shut() = 0;
    virtual void readMore() = 0;
    // peer, session and token are set before the page opens. token is the request token from the
    // WebSocket's URL.
    std::string peer;
    std::string session;
    std::string token;
    // A page is numbered by the host only after its first line. close sets the number back to 0.
    int connection = 0;  // the host's number while it is a client; 0 when not
    // True while the host holds a batch of this page's lines. No further batch goes until resume.
    bool handedOver = false;
    // Lines not yet passed to the host. inboxBytes counts each line plus one byte, and readMore
    // stops reading at PAGE_BUDGET_BYTES.
    std::deque<std::string> inbox;
    std::size_t inboxBytes = 0;
};

struct WebServer::Impl : std::enable_shared_from_this<WebServer::Impl> {
    Impl(remote::Listener& l, remote::PostToUi p, net::io_context& c)
        : ui(l), post(std::move(p)), io(c), acceptor(c), site(clock) {}

    void log(const std::string& line) {
        if (access) access(line);
    }

    void accept();
    void admit(tcp::socket socket);
    void opened(const std::shared_ptr<Page>& page);
    void received(Page& page, std::string text);
    void handOver(Page& page);
    void gone(Page& page);

    remote::Listener& ui;
    remote::PostToUi post;
    net::io_context& io;
    tcp::acceptor acceptor;
    std::optional<ssl::context> tls;
    base::RealClock clock;
    Site site;
    remote::Admission admission;
    remote::AccessLog access;
    // One worker thread runs site.handle, so slow password hashes never block the I/O loop. The
    // Site's lock still guards what it shares with the host.
    net::thread_pool requests{1};  // pages are made (and passwords checked) off the loop
    // Counts HTTP connections and page WebSockets together. A connection that becomes a page stays
    // counted until gone.
    int open = 0;
    bool stopping = false;
    int nextPage = 0;
    // Page numbers only grow and are never reused.
    std::map<int, std::shared_ptr<Page>> pages;    // by page number
    // Weak pointers let a page that has gone expire here without the host's notice.
    std::map<int, std::weak_ptr<Page>> clients;    // by the host's connection number
    // HTTP sessions use keys from 0 upward. Pages use -1 - number, so the two never collide.
    std::map<int, std::function<void()>> closers;  // every open connection's way to end
    int nextCloser = 0;
    int nextConnection = WEB_FIRST_CONNECTION;
    std::optional<InstrumentView> lastView;
    std::string lastState;
    // An atomic, because pages() reads it from other threads while the loop writes it.
    std::atomic<int> pagesOpen{0};

    // The state as every page is to show it, sent to them all.
    void pushState() {
        // The count is updated even before any view exists. A state is sent only once a view has
        // been published.
        pagesOpen = static_cast<int>(pages.size());
        if (!lastView) return;
        lastState = stateMessage(*lastView, pagesOpen);
        // A state replaces any state still queued for a page, so a slow page gets the latest
        // state, not every one.
        for (const auto& [number, page] : pages) page->deliver(lastState, true);
    }
};

namespace {

// A page's WebSocket on a stream (plain TCP or TLS).
class PageSession final : public Page, public std::enable_shared_from_this<PageSession> {
public:
    PageSession(std::shared_ptr<WebServer::Impl> server, AnyStream&& stream)
        : server_(std::move(server)), ws_(std::move(stream)) {}

    void run(http::request<http::string_body> request) {
        websocket::stream_base::timeout timeout{};
        timeout.handshake_timeout = PAGE_HANDSHAKE_TIMEOUT;
        timeout.idle_timeout = PAGE_IDLE_TIMEOUT;
        timeout.keep_alive_pings = true;
        ws_.set_option(timeout);
        ws_.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& r) { r.set(http::field::server, SERVER_NAME); }));
        // A WebSocket message larger than one SCPI message fails the read and ends the page.
        ws_.read_message_max(scpi::MAX_MESSAGE_BYTES);
        ws_.async_accept(request, [self = this->shared_from_this()](error_code ec) {
            // A page that opens while the server is stopping is never registered. No closer would
            // reach it.
            if (ec || self->server_->stopping) return;
            self->server_->opened(self);
            self->readMore();
        });
    }

    void readMore() override {
        // Only one read at a time. Reading stops while the host has PAGE_BUDGET_BYTES of this
        // page's lines to take in, and resume or close reads again.
        if (reading_ || closed_ || inboxBytes >= PAGE_BUDGET_BYTES) return;
        reading_ = true;
        ws_.async_read(buffer_, [self = this->shared_from_this()](error_code ec, std::size_t) {
            self->reading_ = false;
            // A failed read ends the page. end tells the server only once.
            if (ec) return self->end();
            std::string text = beast::buffers_to_string(self->buffer_.data());
            self->buffer_.consume(self->buffer_.size());
            self->server_->received(*self, std::move(text));
            self->readMore();
        });
    }

    void deliver(std::string text, bool state) override {
        if (closed_) return;
        // Only a queued state at the back is replaced. The front may be in the middle of a write,
        // so with one message queued the new state is appended instead.
        if (state && out_.size() > 1 && outState_.back()) {
            out_.back() = std::move(text);
            return;
        }
        if (out_.size() >= MAX_QUEUED_MESSAGES) {
            // It sends without reading what it is sent: it holds nothing more here.
            // (Told after the caller's round over the pages.)
            closed_ = true;
            // closed_ is set first, so the end of this write or read does not report the page a
            // second time.
            beast::get_lowest_layer(ws_).close();
            // gone is posted rather than called, because it erases from pages and sends a state,
            // and the caller may be looping over pages.
            net::post(ws_.get_executor(),
                      [self = this->shared_from_this()] { self->server_->gone(*self); });
            return;
        }
        out_.push_back(std::move(text));
        outState_.push_back(state);
        write();
    }

    void shut() override {
        if (closed_) return;
        // After the close handshake, or its failure, the page ends and is removed.
        ws_.async_close(websocket::close_code::going_away,
                        [self = this->shared_from_this()](error_code) { self->end(); });
    }

private:
    void write() {
        // Writes go one at a time. The front stays in the queue until it is written, which keeps
        // its buffer alive during the write.
        if (writing_ || out_.empty()) return;
        writing_ = true;
        ws_.text(true);
        ws_.async_write(net::buffer(out_.front()),
                        [self = this->shared_from_this()](error_code ec, std::size_t) {
                            self->writing_ = false;
                            // A failed write ends the page. Its queue is left as it is, and
                            // deliver drops any later message.
                            if (ec) return self->end();
                            self->out_.pop_front();
                            self->outState_.pop_front();
                            self->write();
                        });
    }

    // gone runs at most once per page, whichever of read, write, close or shut ends it first.
    void end() {
        if (closed_) return;
        closed_ = true;
        server_->gone(*this);
    }

    std::shared_ptr<WebServer::Impl> server_;
    websocket::stream<AnyStream> ws_;
    beast::flat_buffer buffer_;
    std::deque<std::string> out_;
    std::deque<bool> outState_;
    bool writing_ = false;
    bool reading_ = false;
    bool closed_ = false;
};

// One HTTP connection: requests answered in turn, until it becomes a page's WebSocket.
class HttpSession final : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(std::shared_ptr<WebServer::Impl> server, AnyStream&& stream, std::string peer)
        : server_(std::move(server)), stream_(std::move(stream)), peer_(std::move(peer)) {}

    void run() {
        closer_ = server_->nextCloser++;
        // The closer holds a weak pointer, so the closers map does not keep a finished session
        // alive. Closing the socket makes the pending operation fail and finish run.
        server_->closers[closer_] = [weak = std::weak_ptr<HttpSession>(this->shared_from_this())] {
            if (const auto self = weak.lock()) {
                error_code ignored;
                beast::get_lowest_layer(self->stream_).socket().close(ignored);
            }
        };
        // The deadline covers the handshake as well.
        beast::get_lowest_layer(stream_).expires_after(HTTP_TIMEOUT);
        stream_.handshake(AnyStream::Done([self = this->shared_from_this()](error_code ec) {
            if (ec) return self->finish();
            self->read();
        }));
    }

private:
    void read() {
        // Each request gets a fresh parser, and each parser reads only one message.
        parser_.emplace();
        parser_->body_limit(MAX_BODY_BYTES);
        beast::get_lowest_layer(stream_).expires_after(HTTP_TIMEOUT);
        http::async_read(stream_, buffer_, *parser_,
                         [self = this->shared_from_this()](error_code ec, std::size_t) {
                             // When stopping, a request that has already been read is not
                             // answered.
                             if (ec || self->server_->stopping) return self->finish();
                             self->handle(self->parser_->release());
                         });
    }

    // The client's address is taken from peer_, which may also carry a port.
    Request plain(const http::request<http::string_body>& r) const {
        Request q;
        q.method = std::string(r.method_string());
        q.target = std::string(r.target());
        q.host = headerOf(r, http::field::host);
        q.origin = headerOf(r, http::field::origin);
        q.cookie = headerOf(r, http::field::cookie);
        q.body = r.body();
        q.peer = remote::addressOf(peer_);
        return q;
    }

    void handle(http::request<http::string_body> r) {
        const Request q = plain(r);
        // Only an upgrade on WEBSOCKET_PATH becomes a page. Other upgrade requests are answered as
        // ordinary HTTP.
        if (websocket::is_upgrade(r) && pathOf(q.target) == WEBSOCKET_PATH) {
            const Upgrade u = server_->site.upgrade(q);
            if (!u.allowed) {
                server_->log("web client " + peer_ + " refused a WebSocket: its Origin is '" +
                             q.origin + "', not this server's");
                return respond(r, u.refusal, false);
            }
            // The WebSocket's own timeouts take over from the HTTP deadline.
            beast::get_lowest_layer(stream_).expires_never();
            auto page = std::make_shared<PageSession>(server_, std::move(stream_));
            page->peer = peer_;
            page->session = u.session;
            page->token = u.token;
            // The stream now belongs to the page, and the page registers its own closer once open.
            // The open count is not reduced here, because the page's gone does that.
            server_->closers.erase(closer_);
            page->run(std::move(r));
            return;
        }
        // Pages are made off the loop: a login checks a slow hash.
        net::post(server_->requests, [self = this->shared_from_this(), r = std::move(r), q] {
            const Response answer = self->server_->site.handle(q);
            net::post(self->stream_.get_executor(),
                      [self, r, answer] { self->respond(r, answer, r.keep_alive()); });
        });
    }

    void respond(const http::request<http::string_body>& r, const Response& answer, bool keep) {
        auto res = std::make_shared<http::response<http::string_body>>(
            static_cast<http::status>(answer.status), r.version() ? r.version() : HTTP_VERSION_1_1);
        res->set(http::field::server, SERVER_NAME);
        res->set(http::field::content_type, answer.contentType);
        for (const auto& [name, value] : answer.headers) res->insert(name, value);
        // For HEAD, the body is set so prepare_payload computes the same Content-Length as GET,
        // then cleared before sending.
        if (r.method() != http::verb::head) res->body() = answer.body;
        res->keep_alive(keep);
        res->prepare_payload();
        if (r.method() == http::verb::head) res->body().clear();
        http::async_write(stream_, *res,
                          [self = this->shared_from_this(), res, keep](error_code ec, std::size_t) {
                              // Without keep-alive, or once stopping, the connection ends after
                              // this answer.
                              if (ec || !keep || self->server_->stopping) return self->finish();
                              self->read();
                          });
    }

    void finish() {
        // finish may be reached from the handshake, a read or a write. Only the first call closes
        // the socket and lowers the count.
        if (finished_) return;
        finished_ = true;
        server_->closers.erase(closer_);
        error_code ignored;
        // The send side is shut first, so the peer sees the end of the answer before the close.
        beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_send, ignored);
        beast::get_lowest_layer(stream_).close();
        --server_->open;
    }

    std::shared_ptr<WebServer::Impl> server_;
    AnyStream stream_;
    std::string peer_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    int closer_ = 0;
    bool finished_ = false;
};

}  // namespace

void WebServer::Impl::accept() {
    acceptor.async_accept([self = shared_from_this()](error_code ec, tcp::socket socket) {
        // A failed accept is skipped and listening continues. Once stopping, or once the acceptor
        // is closed, it stops.
        if (self->stopping || !self->acceptor.is_open()) return;
        if (!ec) self->admit(std::move(socket));
        self->accept();
    });
}

void WebServer::Impl::admit(tcp::socket socket) {
    const std::string peer = remote::peerOf(socket);
    const std::string address = remote::addressOf(peer);
    error_code ignored;
    // The limit counts pages too, since they keep their connection's place in open.
    if (open >= MAX_WEB_CONNECTIONS) {
        log("web client " + peer + " refused: all " + std::to_string(MAX_WEB_CONNECTIONS) +
            " connections are taken");
        return socket.close(ignored);
    }
    // Browsers open several connections at once: the allow-list decides, not the
    // places per address.
    if (!admission.rules().allow.empty() && !admission.rules().allow.allows(address)) {
        log("web client " + peer +
            " refused: " + admission.why(remote::Admission::Verdict::NotAllowed, address));
        return socket.close(ignored);
    }
    remote::keepAlive(socket);
    ++open;
    beast::tcp_stream stream(std::move(socket));
    // Each connection is TLS when a context was set up, and plain TCP otherwise.
    std::make_shared<HttpSession>(
        shared_from_this(), tls ? AnyStream(std::move(stream), *tls) : AnyStream(std::move(stream)),
        peer)
        ->run();
}

void WebServer::Impl::opened(const std::shared_ptr<Page>& page) {
    const int number = nextPage++;
    pages[number] = page;
    // The key is -1 - number, for example -1 for page 0 and -6 for page 5.
    closers[-1 - number] = [weak = std::weak_ptr<Page>(page)] {
        if (const auto p = weak.lock()) p->shut();
    };
    log("web client " + page->peer + " opened a page (" + std::to_string(pages.size()) +
        (pages.size() == 1 ? " page)" : " pages)"));
    // The new page gets the current state, and every other page gets the new count.
    pushState();
}

void WebServer::Impl::received(Page& page, std::string text) {
    // Checked for each message, so logging out or removing the password takes effect on the next
    // line. A refusal leaves the page open.
    if (!site.mayChange(page.session, page.token)) {
        page.deliver(refusedMessage("this page may not change the instrument: log in first"),
                     false);
        return;
    }
    for (std::string& line : linesOf(text)) {
        // The line plus one byte for its newline counts against PAGE_BUDGET_BYTES.
        page.inboxBytes += line.size() + 1;
        page.inbox.push_back(std::move(line));
    }
    if (page.connection == 0 && !page.inbox.empty()) {
        // A page becomes one of the host's clients with its first line.
        page.connection = nextConnection++;
        // This finds the page's owning pointer in pages, so clients can hold a weak one.
        for (const auto& [number, p] : pages)
            if (p.get() == &page) clients[page.connection] = p;
        post([&l = ui, c = page.connection] { l.opened(c); });
    }
    // While the host holds a batch, new lines wait in the inbox until resume.
    if (!page.handedOver) handOver(page);
}

void WebServer::Impl::handOver(Page& page) {
    if (page.inbox.empty() || page.connection == 0) return;
    page.handedOver = true;
    std::vector<std::string> lines(page.inbox.begin(), page.inbox.end());
    page.inbox.clear();
    // The lines are moved out, and the inbox is empty until the next message arrives.
    post([&l = ui, c = page.connection, lines = std::move(lines)]() mutable {
        l.received(c, std::move(lines));
    });
}

void WebServer::Impl::gone(Page& page) {
    for (auto it = pages.begin(); it != pages.end(); ++it)
        if (it->second.get() == &page) {
            // The closers entry goes with the page, so stop does not reach a page that has already
            // gone.
            closers.erase(-1 - it->first);
            pages.erase(it);
            break;
        }
    // The clients entry stays. Its weak pointer expires, and send, resume and close then find
    // nothing.
    if (page.connection != 0) post([&l = ui, c = page.connection] { l.closed(c); });
    // This balances the ++open made when the connection was admitted.
    --open;
    pushState();
    log("web client " + page.peer + " closed its page (" + std::to_string(pages.size()) +
        (pages.size() == 1 ? " page)" : " pages)"));
}

WebServer::WebServer(remote::Listener& ui, remote::PostToUi post, net::io_context& io)
    : impl_(std::make_shared<Impl>(ui, std::move(post), io)) {}

// Waits for any page or login still running on the worker thread before the server goes away.
WebServer::~WebServer() { impl_->requests.join(); }

bool WebServer::useTls(const std::string& certificateFile, const std::string& keyFile,
                       std::string& error) {
    Impl& s = *impl_;
    s.tls.emplace(ssl::context::tls_server);
    error_code ec;
    // TLS 1.2 or later only.
    s.tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                           ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                           ssl::context::no_tlsv1_1,
                       ec);
    if (!ec) s.tls->use_certificate_chain_file(certificateFile, ec);
    // On any failure the context is dropped, so the server stays plain HTTP and the site keeps
    // http origins.
    if (ec) {
        error = "cannot use the certificate " + certificateFile + ": " + ec.message();
    } else {
        s.tls->use_private_key_file(keyFile, ssl::context::pem, ec);
        if (ec) error = "cannot use the key " + keyFile + ": " + ec.message();
    }
    if (ec) {
        s.tls.reset();
        return false;
    }
    // The site marks cookies Secure and expects https origins.
    s.site.setTls(true);
    return true;
}

bool WebServer::tls() const { return impl_->tls.has_value(); }

bool WebServer::listen(const remote::ListenAddress& where, std::string& error) {
    return remote::listenOn(impl_->acceptor, where.host, where.port, "for HTTP ", error);
}

// Errors are ignored. An unbound acceptor gives a default endpoint.
std::string WebServer::boundAddress() const {
    error_code ec;
    return remote::endpointText(impl_->acceptor.local_endpoint(ec));
}

std::uint16_t WebServer::boundPort() const {
    error_code ec;
    return impl_->acceptor.local_endpoint(ec).port();
}

bool WebServer::loopbackOnly() const {
    error_code ec;
    return impl_->acceptor.local_endpoint(ec).address().is_loopback();
}

void WebServer::setRules(remote::AccessRules rules) { impl_->admission.setRules(std::move(rules)); }

void WebServer::onAccess(remote::AccessLog log) { impl_->access = std::move(log); }

Site& WebServer::site() { return impl_->site; }

void WebServer::start() {
    // Accepting runs on the loop. Nothing is accepted until the loop runs.
    net::post(impl_->io, [s = impl_] { s->accept(); });
}

void WebServer::stop() {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    net::post(impl_->io, [s = impl_, done] {
        s->stopping = true;
        error_code ignored;
        s->acceptor.close(ignored);
        // A copy, because each closer may remove its own entry, through finish or gone.
        const auto closers = s->closers;
        for (const auto& [id, close] : closers) close();
        done->set_value();
    });
    // The loop may not run (its server never started): nothing is open then.
    finished.wait_for(STOP_WAIT);
    // The worker thread is joined after the loop's part, so no answer is left running.
    impl_->requests.join();
}

void WebServer::publish(const InstrumentView& view) {
    // Set at once, because pages are made on the worker thread from the site's view. The state
    // messages go out from the loop.
    impl_->site.setView(view);
    net::post(impl_->io, [s = impl_, view] {
        s->lastView = view;
        s->pushState();
    });
}

// Reads the atomic count, so any thread may call it.
int WebServer::pages() const { return impl_->pagesOpen; }

void WebServer::send(int connection, std::string line) {
    net::post(impl_->io, [s = impl_, connection, line = std::move(line)] {
        const auto it = s->clients.find(connection);
        if (it == s->clients.end()) return;
        // A reply for a page that has gone, or is no longer a client, is dropped.
        if (const auto page = it->second.lock()) page->deliver(replyMessage(line), false);
    });
}

void WebServer::resume(int connection) {
    net::post(impl_->io, [s = impl_, connection] {
        const auto it = s->clients.find(connection);
        if (it == s->clients.end()) return;
        if (const auto page = it->second.lock()) {
            page->handedOver = false;
            // The handed-over lines were cleared, so the count is rebuilt from the lines that
            // arrived in the meantime. For example, two waiting lines of 5 and 9 bytes give 16.
            page->inboxBytes = 0;
            for (const std::string& line : page->inbox) page->inboxBytes += line.size() + 1;
            s->handOver(*page);
            // Reading starts again in case it stopped at the budget.
            page->readMore();
        }
    });
}

// The host has let go of the page as its client; the page itself stays open (it
// still shows the state) and becomes a client again with its next line.
void WebServer::close(int connection) {
    net::post(impl_->io, [s = impl_, connection] {
        const auto it = s->clients.find(connection);
        if (it == s->clients.end()) return;
        if (const auto page = it->second.lock()) {
            page->connection = 0;
            page->handedOver = false;
            // Lines the host had not yet received are discarded with the client.
            page->inbox.clear();
            page->inboxBytes = 0;
            page->readMore();
        }
        s->clients.erase(it);
    });
}

// Logs the peer, then lets go of the page as close does. The page stays open.
void WebServer::endIdle(int connection) {
    net::post(impl_->io, [s = impl_, connection] {
        const auto it = s->clients.find(connection);
        if (it == s->clients.end()) return;
        if (const auto page = it->second.lock())
            s->log("web client " + page->peer + " is no longer a client after its idle limit");
    });
    close(connection);
}

}  // namespace web
