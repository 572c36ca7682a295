// SPDX-License-Identifier: MIT
#pragma once
// ONC RPC over TCP as the VXI-11 channel needs it: record marking (each record is
// fragments, each behind a 4-byte mark whose top bit flags the last), the call
// header, and replies, accepted or denied. Plain functions over bytes, so that the
// server and the fuzz target share them; XDR on libtirpc.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <rpc/rpc.h>

namespace oncrpc {

constexpr std::uint32_t LAST_FRAGMENT = 0x80000000u;
constexpr std::size_t MARK_BYTES = 4;
constexpr std::uint32_t RPC_VERSION = 2;

// Gathers a connection's bytes into whole records, holding at most one record (up
// to its limit) and what followed it.
class RecordAssembler {
public:
    explicit RecordAssembler(std::size_t maxRecordBytes) : max_(maxRecordBytes) {}

    enum class State { Need, Record, TooLong };
    void append(std::string_view bytes) { held_.append(bytes.data(), bytes.size()); }
    // The next whole record into `record` (Record); Need when more bytes must come
    // first; TooLong when a record passes the limit (the stream cannot go on).
    State next(std::string& record);
    // The bytes received and not yet taken into a record (right after next() gave a
    // record: everything the client sent after it).
    const std::string& unread() const { return held_; }
    // Whether part of a record has come and its end has not.
    bool midRecord() const { return !held_.empty() || !record_.empty(); }

private:
    std::size_t max_;
    std::string held_;    // bytes not yet taken into a record
    std::string record_;  // fragments of the record so far
};

struct CallHeader {
    std::uint32_t xid = 0;
    std::uint32_t rpcVersion = 0;
    std::uint32_t program = 0;
    std::uint32_t version = 0;
    std::uint32_t procedure = 0;
};

enum class HeaderStatus {
    Call,     // a call: its arguments follow in the stream
    NoXid,    // too short to hold even a transaction id: nothing to answer to
    NotCall,  // a reply or another direction: a server ignores it
    Garbage,  // a call whose header does not decode (cut short, credentials too long)
};

// `record` as one last fragment, mark included: as a client sends it.
std::string framedRecord(std::string_view record);

// Decodes the call header from `x`, leaving it at the arguments.
HeaderStatus decodeCall(XDR& x, CallHeader& h);

// A whole reply record (mark included). Accepted: `stat`, with the result coded by
// `proc` when SUCCESS and the version range when PROG_MISMATCH. `sizeHint`: bytes the
// result may take beyond its fixed part. Empty when the result does not encode.
std::string acceptedReply(std::uint32_t xid, accept_stat stat, xdrproc_t proc = nullptr,
                          void* result = nullptr, std::size_t sizeHint = 0,
                          std::uint32_t lowVersion = 0, std::uint32_t highVersion = 0);
// Denied for an RPC version other than RPC_VERSION.
std::string versionMismatchReply(std::uint32_t xid);

}  // namespace oncrpc
