// SPDX-License-Identifier: MIT
#pragma once
// A web connection's stream, plain TCP or TLS as chosen when it is accepted, behind
// one type: Beast's HTTP and WebSocket operations above it are then compiled once,
// not once per stream. Its reads and writes take their handler as one type-erased
// callback and their buffers as one list, so the TCP and TLS operations below are
// compiled once each too. Every handler runs on the server's one network thread,
// which is also where the erased callback calls the caller's handler.
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

namespace web {

// A move-only completion callback, called once.
template <typename... Args>
class Completion {
public:
    template <typename Handler>
    explicit Completion(Handler&& h)
        : held_(std::make_unique<Holder<std::decay_t<Handler>>>(std::forward<Handler>(h))) {}

    void operator()(Args... args) {
        const std::unique_ptr<Base> held = std::move(held_);
        held->call(std::forward<Args>(args)...);
    }

private:
    struct Base {
        virtual ~Base() = default;
        virtual void call(Args... args) = 0;
    };
    template <typename Handler>
    struct Holder final : Base {
        explicit Holder(Handler&& h) : handler(std::move(h)) {}
        explicit Holder(const Handler& h) : handler(h) {}
        void call(Args... args) override { std::move(handler)(std::forward<Args>(args)...); }
        Handler handler;
    };
    std::unique_ptr<Base> held_;
};

class AnyStream {
public:
    using executor_type = boost::beast::tcp_stream::executor_type;
    using Done = Completion<boost::system::error_code>;
    using Transferred = Completion<boost::system::error_code, std::size_t>;

    explicit AnyStream(boost::beast::tcp_stream plain);
    AnyStream(boost::beast::tcp_stream plain, boost::asio::ssl::context& tls);
    AnyStream(AnyStream&&) noexcept;
    ~AnyStream();

    executor_type get_executor() { return next_layer().get_executor(); }
    // The TCP stream below (its timeouts, its socket), for beast::get_lowest_layer.
    boost::beast::tcp_stream& next_layer();

    // TLS: the server's side of the handshake (plain: done at once).
    void handshake(Done done);

    template <typename MutableBuffers, typename Handler>
    void async_read_some(const MutableBuffers& buffers, Handler&& handler) {
        readSome(
            std::vector<boost::asio::mutable_buffer>(boost::asio::buffer_sequence_begin(buffers),
                                                     boost::asio::buffer_sequence_end(buffers)),
            Transferred(std::forward<Handler>(handler)));
    }
    template <typename ConstBuffers, typename Handler>
    void async_write_some(const ConstBuffers& buffers, Handler&& handler) {
        writeSome(
            std::vector<boost::asio::const_buffer>(boost::asio::buffer_sequence_begin(buffers),
                                                   boost::asio::buffer_sequence_end(buffers)),
            Transferred(std::forward<Handler>(handler)));
    }

    // The WebSocket's closing of the connection below it (TLS's close_notify first).
    void teardown(boost::beast::role_type role, boost::system::error_code& ec);
    void asyncTeardown(boost::beast::role_type role, Done done);

private:
    void readSome(std::vector<boost::asio::mutable_buffer> buffers, Transferred done);
    void writeSome(std::vector<boost::asio::const_buffer> buffers, Transferred done);

    std::optional<boost::beast::tcp_stream> plain_;
    std::unique_ptr<boost::beast::ssl_stream<boost::beast::tcp_stream>> tls_;
};

// Found by Beast's WebSocket through argument-dependent lookup.
void teardown(boost::beast::role_type role, AnyStream& stream, boost::system::error_code& ec);
template <typename Handler>
void async_teardown(boost::beast::role_type role, AnyStream& stream, Handler&& handler) {
    stream.asyncTeardown(role, AnyStream::Done(std::forward<Handler>(handler)));
}

}  // namespace web
