// SPDX-License-Identifier: MIT
// The VXI-11 channel's readers of outside bytes: ONC RPC record marking, the call
// header and every core-channel procedure's arguments, on arbitrary bytes. They
// never crash, never hold more than one record, never decode opaque data past its
// limit, and every call that decodes can be answered with a reply that encodes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "remote/onc_rpc.h"
#include "remote/vxi11_protocol.h"

namespace {

// Small, so that records past it are common.
constexpr std::size_t MAX_RECORD_BYTES = 4096;
constexpr unsigned MAX_OPAQUE_BYTES = 1024;
// The input arrives in pieces of this many bytes, as TCP may cut it.
constexpr std::size_t PIECE_BYTES = 7;

template <typename Args>
bool decodes(XDR& x, bool_t (*proc)(XDR*, void*), Args& args) {
    return proc(&x, &args) != 0;
}

// Decodes the arguments of `procedure`; false when they do not decode.
bool decodeArguments(XDR& x, std::uint32_t procedure) {
    using namespace vxi11;
    switch (procedure) {
        case CREATE_LINK: {
            CreateLinkParms a;
            a.device.maxSize = MAX_OPAQUE_BYTES;
            if (!decodes(x, xdrCreateLinkParms, a)) return false;
            if (a.device.data.size() > MAX_OPAQUE_BYTES) std::abort();
            return true;
        }
        case DEVICE_WRITE: {
            WriteParms a;
            a.data.maxSize = MAX_OPAQUE_BYTES;
            if (!decodes(x, xdrWriteParms, a)) return false;
            if (a.data.data.size() > MAX_OPAQUE_BYTES) std::abort();
            return true;
        }
        case DEVICE_READ: {
            ReadParms a;
            return decodes(x, xdrReadParms, a);
        }
        case DEVICE_LOCK: {
            LockParms a;
            return decodes(x, xdrLockParms, a);
        }
        case DEVICE_UNLOCK:
        case DESTROY_LINK: {
            long lid = 0;
            return xdrLink(&x, &lid) != 0;
        }
        default: {
            GenericParms a;
            return decodes(x, xdrGenericParms, a);
        }
    }
}

void answer(const oncrpc::CallHeader& h, bool argumentsDecode) {
    std::string reply;
    if (h.rpcVersion != oncrpc::RPC_VERSION) {
        reply = oncrpc::versionMismatchReply(h.xid);
    } else if (!argumentsDecode) {
        reply = oncrpc::acceptedReply(h.xid, GARBAGE_ARGS);
    } else {
        vxi11::ReadResp r;
        r.data.data.assign(h.procedure % MAX_OPAQUE_BYTES, 'x');
        reply =
            oncrpc::acceptedReply(h.xid, SUCCESS, reinterpret_cast<xdrproc_t>(vxi11::xdrReadResp),
                                  &r, r.data.data.size());
    }
    if (reply.size() < oncrpc::MARK_BYTES) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    oncrpc::RecordAssembler records(MAX_RECORD_BYTES);
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (std::size_t at = 0; at < bytes.size(); at += PIECE_BYTES) {
        records.append(bytes.substr(at, PIECE_BYTES));
        std::string record;
        for (;;) {
            const oncrpc::RecordAssembler::State state = records.next(record);
            if (state == oncrpc::RecordAssembler::State::TooLong) return 0;  // the stream ends
            if (state == oncrpc::RecordAssembler::State::Need) break;
            if (record.size() > MAX_RECORD_BYTES) std::abort();
            XDR x;
            xdrmem_create(&x, record.data(), static_cast<u_int>(record.size()), XDR_DECODE);
            oncrpc::CallHeader h;
            const oncrpc::HeaderStatus status = oncrpc::decodeCall(x, h);
            if (status == oncrpc::HeaderStatus::Garbage) answer(h, false);
            if (status == oncrpc::HeaderStatus::Call)
                answer(h, h.rpcVersion != oncrpc::RPC_VERSION || decodeArguments(x, h.procedure));
            xdr_destroy(&x);
        }
    }
    return 0;
}
