// SPDX-License-Identifier: MIT
#include "web/any_stream.h"

#include <boost/asio/ssl/stream_base.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace web {

namespace beast = boost::beast;

namespace {

// Beast's own closings of the stream below, found by argument-dependent lookup.
template <typename Stream>
void closeBelow(beast::role_type role, Stream& stream, boost::system::error_code& ec) {
    using beast::websocket::teardown;
    // The using-declaration makes Beast's own overloads candidates next to any that
    // argument-dependent lookup finds for Stream, so each layer (the SSL stream or the bare TCP
    // stream) gets the closing Beast gives that type.
    teardown(role, stream, ec);
}

template <typename Stream>
void closeBelowAsync(beast::role_type role, Stream& stream, AnyStream::Done done) {
    using beast::websocket::async_teardown;
    // done is moved in as the completion handler, so it is called once, when the closing below
    // finishes.
    async_teardown(role, stream, std::move(done));
}

}  // namespace

// Plain connection: plain_ holds the TCP stream and tls_ stays null; every method below branches
// on tls_ alone.
AnyStream::AnyStream(beast::tcp_stream plain) : plain_(std::move(plain)) {}

// TLS connection: the TCP stream is moved into the SSL stream and plain_ stays empty, so exactly
// one of the two members holds it.
AnyStream::AnyStream(beast::tcp_stream plain, boost::asio::ssl::context& tls)
    : tls_(std::make_unique<beast::ssl_stream<beast::tcp_stream>>(std::move(plain), tls)) {}

AnyStream::AnyStream(AnyStream&&) noexcept = default;
AnyStream::~AnyStream() = default;

// With TLS the TCP stream lives inside the SSL stream, so it is reached through it; otherwise
// plain_ must be engaged.
beast::tcp_stream& AnyStream::next_layer() { return tls_ ? tls_->next_layer() : *plain_; }

void AnyStream::handshake(Done done) {
    // Nothing to negotiate: done is called at once with a success code, on the caller's stack
    // rather than posted.
    if (!tls_) return done(boost::system::error_code());
    tls_->async_handshake(boost::asio::ssl::stream_base::server, std::move(done));
}

void AnyStream::readSome(std::vector<boost::asio::mutable_buffer> buffers, Transferred done) {
    // One non-template call per direction: the SSL stream decrypts what it reads from TCP, the
    // plain stream reads TCP directly.
    if (tls_)
        tls_->async_read_some(buffers, std::move(done));
    else
        plain_->async_read_some(buffers, std::move(done));
}

void AnyStream::writeSome(std::vector<boost::asio::const_buffer> buffers, Transferred done) {
    if (tls_)
        tls_->async_write_some(buffers, std::move(done));
    else
        plain_->async_write_some(buffers, std::move(done));
}

void AnyStream::teardown(beast::role_type role, boost::system::error_code& ec) {
    if (tls_)
        closeBelow(role, *tls_, ec);
    else
        closeBelow(role, *plain_, ec);
}

void AnyStream::asyncTeardown(beast::role_type role, Done done) {
    if (tls_)
        closeBelowAsync(role, *tls_, std::move(done));
    else
        closeBelowAsync(role, *plain_, std::move(done));
}

// Forwards to the member so that Beast's unqualified teardown call resolves for AnyStream.
void teardown(beast::role_type role, AnyStream& stream, boost::system::error_code& ec) {
    stream.teardown(role, ec);
}

}  // namespace web
