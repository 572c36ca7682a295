// SPDX-License-Identifier: MIT
#include "remote/onc_rpc.h"

#include <array>

namespace oncrpc {

namespace {

// Room for a reply's header and verifier around its result.
constexpr std::size_t REPLY_OVERHEAD_BYTES = 256;
constexpr unsigned BITS_PER_BYTE = 8;

// Reads the first MARK_BYTES bytes big-endian; the caller ensures that many are held.
std::uint32_t markAt(const std::string& bytes) {
    std::uint32_t mark = 0;
    for (std::size_t i = 0; i < MARK_BYTES; ++i)
        mark = (mark << BITS_PER_BYTE) | static_cast<unsigned char>(bytes[i]);
    return mark;
}

// Flavor and body of a credential or verifier; false past MAX_AUTH_BYTES.
bool skipAuth(XDR& x) {
    // The length is checked before xdr_opaque so the body always fits the fixed buffer; the
    // contents are thrown away.
    std::uint32_t flavor = 0;
    std::uint32_t length = 0;
    if (!xdr_uint32_t(&x, &flavor) || !xdr_uint32_t(&x, &length) || length > MAX_AUTH_BYTES)
        return false;
    std::array<char, MAX_AUTH_BYTES> body{};
    return xdr_opaque(&x, body.data(), length);
}

// The mark of a record of `length` bytes in one last fragment, at the front of `buffer`.
void putMark(std::string& buffer, std::uint32_t length) {
    // Writes the last-fragment flag ORed with the length, most significant byte first; the length
    // must stay below the flag bit.
    const std::uint32_t mark = LAST_FRAGMENT | length;
    for (std::size_t i = 0; i < MARK_BYTES; ++i)
        buffer[i] = static_cast<char>(mark >> (BITS_PER_BYTE * (MARK_BYTES - 1 - i)));
}

std::string record(rpc_msg& m, std::size_t sizeHint) {
    // The buffer is sized from the hint plus header room; if encoding does not fit, an empty
    // string is returned, otherwise xdr_getpos gives the encoded length and the buffer is trimmed
    // to mark plus body.
    std::string buffer(MARK_BYTES + sizeHint + REPLY_OVERHEAD_BYTES, '\0');
    XDR x;
    xdrmem_create(&x, buffer.data() + MARK_BYTES, static_cast<u_int>(buffer.size() - MARK_BYTES),
                  XDR_ENCODE);
    const bool ok = xdr_replymsg(&x, &m);
    const std::uint32_t length = xdr_getpos(&x);
    xdr_destroy(&x);
    if (!ok) return {};
    putMark(buffer, length);
    buffer.resize(MARK_BYTES + length);
    return buffer;
}

}  // namespace

// Fragment bodies are appended to record_ until one carries the last-fragment flag. The size limit
// is checked from the mark alone, before the fragment's bytes arrive, so an oversized record is
// refused early; Need leaves any partial bytes held for the next call.
RecordAssembler::State RecordAssembler::next(std::string& out) {
    for (;;) {
        if (held_.size() < MARK_BYTES) return State::Need;
        const std::uint32_t mark = markAt(held_);
        const std::size_t length = mark & ~LAST_FRAGMENT;
        if (record_.size() + length > max_) return State::TooLong;
        if (held_.size() < MARK_BYTES + length) return State::Need;
        record_.append(held_, MARK_BYTES, length);
        held_.erase(0, MARK_BYTES + length);
        if (mark & LAST_FRAGMENT) {
            out.swap(record_);
            record_.clear();
            return State::Record;
        }
    }
}

// The whole record goes out as a single last fragment.
std::string framedRecord(std::string_view record) {
    std::string framed(MARK_BYTES, '\0');
    putMark(framed, static_cast<std::uint32_t>(record.size()));
    framed.append(record);
    return framed;
}

// NoXid means not even the xid could be read, so no reply can be addressed; after that, failures
// are Garbage. A call of another RPC version returns Call early with its header unfilled past
// rpcVersion, so callers must check rpcVersion; credential then verifier are skipped.
HeaderStatus decodeCall(XDR& x, CallHeader& h) {
    if (!xdr_uint32_t(&x, &h.xid)) return HeaderStatus::NoXid;
    std::uint32_t direction = 0;
    if (!xdr_uint32_t(&x, &direction)) return HeaderStatus::Garbage;
    if (direction != CALL) return HeaderStatus::NotCall;
    if (!xdr_uint32_t(&x, &h.rpcVersion)) return HeaderStatus::Garbage;
    // Only the version is needed to refuse a call of another RPC version.
    if (h.rpcVersion != RPC_VERSION) return HeaderStatus::Call;
    if (!xdr_uint32_t(&x, &h.program) || !xdr_uint32_t(&x, &h.version) ||
        !xdr_uint32_t(&x, &h.procedure) || !skipAuth(x) || !skipAuth(x))
        return HeaderStatus::Garbage;
    return HeaderStatus::Call;
}

// Results are encoded only for SUCCESS and the version range only for PROG_MISMATCH; any other
// status carries the status alone, always with a null verifier.
std::string acceptedReply(std::uint32_t xid, accept_stat stat, xdrproc_t proc, void* result,
                          std::size_t sizeHint, std::uint32_t lowVersion,
                          std::uint32_t highVersion) {
    rpc_msg m{};
    m.rm_xid = xid;
    m.rm_direction = REPLY;
    m.rm_reply.rp_stat = MSG_ACCEPTED;
    m.acpted_rply.ar_verf = _null_auth;
    m.acpted_rply.ar_stat = stat;
    if (stat == SUCCESS) {
        m.acpted_rply.ar_results.where = static_cast<caddr_t>(result);
        m.acpted_rply.ar_results.proc = proc;
    } else if (stat == PROG_MISMATCH) {
        m.acpted_rply.ar_vers.low = lowVersion;
        m.acpted_rply.ar_vers.high = highVersion;
    }
    return record(m, sizeHint);
}

// Denies the call with RPC_MISMATCH, giving RPC_VERSION as both the lowest and highest version
// supported; no result, so the size hint is 0.
std::string versionMismatchReply(std::uint32_t xid) {
    rpc_msg m{};
    m.rm_xid = xid;
    m.rm_direction = REPLY;
    m.rm_reply.rp_stat = MSG_DENIED;
    m.rjcted_rply.rj_stat = RPC_MISMATCH;
    m.rjcted_rply.rj_vers.low = RPC_VERSION;
    m.rjcted_rply.rj_vers.high = RPC_VERSION;
    return record(m, 0);
}

}  // namespace oncrpc
