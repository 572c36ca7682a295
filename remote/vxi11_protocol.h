// SPDX-License-Identifier: MIT
#pragma once
// The VXI-11 core channel's procedures, argument and result records and their XDR
// codings (on libtirpc's XDR primitives). Only the core channel: the abort and
// interrupt channels are not offered.
#include <cstdint>
#include <string>

#include <rpc/rpc.h>

namespace vxi11 {

constexpr unsigned long DEVICE_CORE = 0x0607AF;
constexpr unsigned long DEVICE_CORE_VERSION = 1;

enum Procedure : unsigned long {
    CREATE_LINK = 10,
    DEVICE_WRITE = 11,
    DEVICE_READ = 12,
    DEVICE_READSTB = 13,
    DEVICE_TRIGGER = 14,
    DEVICE_CLEAR = 15,
    DEVICE_REMOTE = 16,
    DEVICE_LOCAL = 17,
    DEVICE_LOCK = 18,
    DEVICE_UNLOCK = 19,
    DEVICE_ENABLE_SRQ = 20,
    DEVICE_DOCMD = 22,
    DESTROY_LINK = 23,
    CREATE_INTR_CHAN = 25,
    DESTROY_INTR_CHAN = 26,
};

// Device_ErrorCode values.
enum ErrorCode : long {
    NO_ERROR = 0,
    SYNTAX_ERROR = 1,
    INVALID_LINK = 4,
    PARAMETER_ERROR = 5,
    NOT_SUPPORTED = 8,
    OUT_OF_RESOURCES = 9,
    LOCKED_BY_ANOTHER_LINK = 11,
    NO_LOCK_HELD = 12,
    IO_TIMEOUT = 15,
    INVALID_ADDRESS = 21,
};

// Device_Flags bits.
constexpr long FLAG_WAITLOCK = 0x01;
constexpr long FLAG_END = 0x08;
constexpr long FLAG_TERMCHRSET = 0x80;

// Why a device_read ended.
constexpr long REASON_REQCNT = 0x01;
constexpr long REASON_CHR = 0x02;
constexpr long REASON_END = 0x04;

// Opaque data as XDR carries it, decoded into a string of our own.
struct Bytes {
    std::string data;
    unsigned maxSize = 0;  // decoding refuses more
};

struct CreateLinkParms {
    long clientId = 0;
    bool_t lockDevice = 0;
    unsigned long lockTimeout = 0;
    Bytes device;
};
struct CreateLinkResp {
    long error = NO_ERROR;
    long lid = 0;
    unsigned short abortPort = 0;
    unsigned long maxRecvSize = 0;
};
struct WriteParms {
    long lid = 0;
    unsigned long ioTimeout = 0;
    unsigned long lockTimeout = 0;
    long flags = 0;
    Bytes data;
};
struct WriteResp {
    long error = NO_ERROR;
    unsigned long size = 0;
};
struct ReadParms {
    long lid = 0;
    unsigned long requestSize = 0;
    unsigned long ioTimeout = 0;
    unsigned long lockTimeout = 0;
    long flags = 0;
    char termChar = 0;
};
struct ReadResp {
    long error = NO_ERROR;
    long reason = 0;
    Bytes data;
};
struct GenericParms {
    long lid = 0;
    long flags = 0;
    unsigned long lockTimeout = 0;
    unsigned long ioTimeout = 0;
};
struct LockParms {
    long lid = 0;
    long flags = 0;
    unsigned long lockTimeout = 0;
};
struct ReadStbResp {
    long error = NO_ERROR;
    unsigned char stb = 0;
};
struct ErrorResp {
    long error = NO_ERROR;
};

// One XDR routine per record, in the libtirpc calling form (XDR*, void*).
bool_t xdrCreateLinkParms(XDR* x, void* p);
bool_t xdrCreateLinkResp(XDR* x, void* p);
bool_t xdrWriteParms(XDR* x, void* p);
bool_t xdrWriteResp(XDR* x, void* p);
bool_t xdrReadParms(XDR* x, void* p);
bool_t xdrReadResp(XDR* x, void* p);
bool_t xdrGenericParms(XDR* x, void* p);
bool_t xdrLockParms(XDR* x, void* p);
bool_t xdrReadStbResp(XDR* x, void* p);
bool_t xdrErrorResp(XDR* x, void* p);
// Device_Link alone (destroy_link, device_unlock).
bool_t xdrLink(XDR* x, void* p);

}  // namespace vxi11
