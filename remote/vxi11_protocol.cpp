// SPDX-License-Identifier: MIT
#include "remote/vxi11_protocol.h"

#include <cstdlib>

namespace vxi11 {

namespace {

// The decoding call passes a null buffer, so `xdr_bytes` allocates one, refusing anything longer
// than `maxSize`; it is copied into the string and freed here. Encoding passes the string's own
// buffer instead.
bool_t xdrBytes(XDR* x, Bytes& b) {
    if (x->x_op == XDR_DECODE) {
        char* data = nullptr;
        u_int size = 0;
        if (!xdr_bytes(x, &data, &size, b.maxSize)) return FALSE;
        // An empty opaque may leave `data` null with size 0, and assigning from a null pointer is
        // undefined, so the empty literal stands in and the string ends up empty.
        b.data.assign(data ? data : "", size);
        std::free(data);
        return TRUE;
    }
    char* data = b.data.data();
    u_int size = static_cast<u_int>(b.data.size());
    // The limit is the string's own size, so encoding is never refused for length.
    return xdr_bytes(x, &data, &size, size);
}

}  // namespace

// Each routine both decodes and encodes, as `x->x_op` says. The fields go in their wire order, and
// `&&` stops at the first field that fails.
bool_t xdrCreateLinkParms(XDR* x, void* p) {
    auto& r = *static_cast<CreateLinkParms*>(p);
    return xdr_long(x, &r.clientId) && xdr_bool(x, &r.lockDevice) &&
           xdr_u_long(x, &r.lockTimeout) && xdrBytes(x, r.device);
}

bool_t xdrCreateLinkResp(XDR* x, void* p) {
    auto& r = *static_cast<CreateLinkResp*>(p);
    return xdr_long(x, &r.error) && xdr_long(x, &r.lid) && xdr_u_short(x, &r.abortPort) &&
           xdr_u_long(x, &r.maxRecvSize);
}

bool_t xdrWriteParms(XDR* x, void* p) {
    auto& r = *static_cast<WriteParms*>(p);
    return xdr_long(x, &r.lid) && xdr_u_long(x, &r.ioTimeout) && xdr_u_long(x, &r.lockTimeout) &&
           xdr_long(x, &r.flags) && xdrBytes(x, r.data);
}

bool_t xdrWriteResp(XDR* x, void* p) {
    auto& r = *static_cast<WriteResp*>(p);
    return xdr_long(x, &r.error) && xdr_u_long(x, &r.size);
}

bool_t xdrReadParms(XDR* x, void* p) {
    auto& r = *static_cast<ReadParms*>(p);
    return xdr_long(x, &r.lid) && xdr_u_long(x, &r.requestSize) && xdr_u_long(x, &r.ioTimeout) &&
           xdr_u_long(x, &r.lockTimeout) && xdr_long(x, &r.flags) && xdr_char(x, &r.termChar);
}

bool_t xdrReadResp(XDR* x, void* p) {
    auto& r = *static_cast<ReadResp*>(p);
    return xdr_long(x, &r.error) && xdr_long(x, &r.reason) && xdrBytes(x, r.data);
}

bool_t xdrGenericParms(XDR* x, void* p) {
    auto& r = *static_cast<GenericParms*>(p);
    return xdr_long(x, &r.lid) && xdr_long(x, &r.flags) && xdr_u_long(x, &r.lockTimeout) &&
           xdr_u_long(x, &r.ioTimeout);
}

bool_t xdrLockParms(XDR* x, void* p) {
    auto& r = *static_cast<LockParms*>(p);
    return xdr_long(x, &r.lid) && xdr_long(x, &r.flags) && xdr_u_long(x, &r.lockTimeout);
}

bool_t xdrReadStbResp(XDR* x, void* p) {
    auto& r = *static_cast<ReadStbResp*>(p);
    return xdr_long(x, &r.error) && xdr_u_char(x, &r.stb);
}

bool_t xdrErrorResp(XDR* x, void* p) { return xdr_long(x, &static_cast<ErrorResp*>(p)->error); }

// A Device_Link travels as a plain long, so no record wraps it.
bool_t xdrLink(XDR* x, void* p) { return xdr_long(x, static_cast<long*>(p)); }

}  // namespace vxi11
