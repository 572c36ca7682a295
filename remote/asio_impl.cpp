// SPDX-License-Identifier: MIT
// Boost.Asio's compiled part, built once here rather than inline in every file that
// includes Asio (BOOST_ASIO_SEPARATE_COMPILATION is defined for the whole tree).
#include <boost/asio/impl/src.hpp>
