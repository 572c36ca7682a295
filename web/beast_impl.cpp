// SPDX-License-Identifier: MIT
// Boost.Beast's and Asio's TLS compiled parts, built once here rather than inline in
// every file that includes them (BOOST_BEAST_SEPARATE_COMPILATION is defined for the
// whole tree).
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
