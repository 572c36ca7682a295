// SPDX-License-Identifier: MIT
// The libusb-1.0 functions Debian's libftdi1 (1.5) imports, and the few the
// program's libftdi1 backend calls itself, defined over the emulated bus. The
// declarations are the platform library's (libusb.h); only the definitions are
// ours. Asynchronous transfers are never reached by the program's calls and
// fail with LIBUSB_ERROR_NOT_SUPPORTED.
#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>
#include <vector>

#include "usbemu/standin.h"
#include "usbemu/usb_bus.h"

// Owns the device objects made for it; libusb_exit frees those with no references and cuts the
// rest loose.
struct libusb_context {
    std::vector<libusb_device*> devices;  // this context's device objects
};

struct libusb_device {
    libusb_context* ctx;  // nullptr once the context has gone
    std::shared_ptr<usbemu::Device> usb;
    // References taken by libusb_ref_device, device lists and open handles; the object is deleted
    // when they fall to zero.
    int refs;
};

struct libusb_device_handle {
    // Holds one reference on dev from libusb_open until libusb_close.
    libusb_device* dev;
    bool autoDetach = false;
    // Set only when a claim detached the kernel driver, so that release or close binds it again.
    bool detachedForClaim = false;
};

namespace usbemu {

namespace {

// String descriptor index 0 holds the list of language IDs, not a string.
constexpr std::uint8_t kStringLanguageIndex = 0;
constexpr std::uint16_t kMaxStringDescriptor = 255;
constexpr int kByteBits = 8;
constexpr unsigned char kNotAscii = '?';
constexpr unsigned char kHighestAscii = 0x7F;
constexpr std::size_t kDescriptorHeader = 2;
constexpr std::uint8_t kEndpoints = 2;  // bulk IN and OUT

// A configuration descriptor and everything it points to, in one allocation.
struct ConfigBundle {
    // Must stay the first member: libusb_free_config_descriptor turns the config pointer it is
    // given back into the bundle.
    libusb_config_descriptor config{};
    libusb_interface interface {};
    libusb_interface_descriptor altsetting{};
    libusb_endpoint_descriptor endpoints[kEndpoints]{};
};

// Every live context, device object and handle, so that references() can report what was not given
// back; defaultUsers counts libusb_init(nullptr) calls not yet matched by libusb_exit(nullptr).
struct Registry {
    std::set<libusb_context*> contexts;
    std::set<libusb_device*> devices;
    std::set<libusb_device_handle*> handles;
    libusb_context* defaultContext = nullptr;
    int defaultUsers = 0;
    int configDescriptors = 0;
    int exitsWithReferences = 0;
    int initCalls = 0;
};

Registry& registry() {
    static Registry r;
    return r;
}

// A null context means the shared default one, which is itself null until libusb_init(nullptr) has
// run.
libusb_context* contextOf(libusb_context* ctx) { return ctx ? ctx : registry().defaultContext; }

// Reuses the context's object for the same emulated device, so listing twice yields the same
// pointer; a new object starts with no references and the caller takes the first.
libusb_device* objectFor(libusb_context* ctx, const std::shared_ptr<Device>& usb) {
    for (libusb_device* d : ctx->devices)
        if (d->usb == usb) return d;
    auto* d = new libusb_device{ctx, usb, 0};
    ctx->devices.push_back(d);
    registry().devices.insert(d);
    return d;
}

void endpointDescriptor(libusb_endpoint_descriptor& e, std::uint8_t address) {
    e.bLength = LIBUSB_DT_ENDPOINT_SIZE;
    e.bDescriptorType = LIBUSB_DT_ENDPOINT;
    e.bEndpointAddress = address;
    e.bmAttributes = LIBUSB_TRANSFER_TYPE_BULK;
    e.wMaxPacketSize = static_cast<std::uint16_t>(Ft232r::kPacketSize);
}

// True for a null handle or an unplugged device; the handle still reaches the Device through its
// shared pointer after the bus drops it.
bool gone(const libusb_device_handle* h) { return !h || !h->dev->usb->attached(); }

}  // namespace

References references() {
    const Registry& r = registry();
    References out;
    out.contexts = static_cast<int>(r.contexts.size());
    out.handles = static_cast<int>(r.handles.size());
    // Only objects still referenced count: a context keeps zero-reference objects for reuse, and
    // those are not counted.
    out.devices = static_cast<int>(std::count_if(
        r.devices.begin(), r.devices.end(), [](const libusb_device* d) { return d->refs > 0; }));
    out.configDescriptors = r.configDescriptors;
    out.exitsWithReferences = r.exitsWithReferences;
    return out;
}

void clearExitFaults() { registry().exitsWithReferences = 0; }

int initCalls() { return registry().initCalls; }

}  // namespace usbemu

using usbemu::registry;

extern "C" {

// Each explicit call makes a new context; null calls share one default context made on the first,
// e.g. two libusb_init(nullptr) and one libusb_exit(nullptr) leave it alive.
int LIBUSB_CALL libusb_init(libusb_context** ctx) {
    ++registry().initCalls;
    if (!ctx) {
        if (registry().defaultUsers++ == 0) {
            registry().defaultContext = new libusb_context;
            registry().contexts.insert(registry().defaultContext);
        }
        return 0;
    }
    *ctx = new libusb_context;
    registry().contexts.insert(*ctx);
    return 0;
}

void LIBUSB_CALL libusb_exit(libusb_context* ctx) {
    if (!ctx) {
        // An exit without a matching null init is ignored.
        if (registry().defaultUsers == 0 || --registry().defaultUsers > 0) return;
        ctx = registry().defaultContext;
        registry().defaultContext = nullptr;
    }
    // An unknown or already exited context is left alone.
    if (!registry().contexts.erase(ctx)) return;
    bool held = false;
    for (const libusb_device_handle* h : registry().handles) held = held || h->dev->ctx == ctx;
    // Referenced objects outlive the context with ctx cleared, so their last unref frees them
    // without touching the deleted context.
    for (libusb_device* d : ctx->devices) {
        held = held || d->refs > 0;
        d->ctx = nullptr;
        if (d->refs == 0) {
            registry().devices.erase(d);
            delete d;
        }
    }
    // Counted once per exit, however many handles or references were held.
    if (held) ++registry().exitsWithReferences;
    delete ctx;
}

ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context* ctx, libusb_device*** list) {
    ctx = usbemu::contextOf(ctx);
    if (!ctx || !list) return LIBUSB_ERROR_INVALID_PARAM;
    // The bus hears of the listing before its attached set is read, so any plugging or unplugging
    // it does then shows in this list.
    usbemu::bus().listing();
    const auto attached = usbemu::bus().attached();
    // One extra zeroed slot ends the list; libusb_free_device_list walks to it.
    auto** out =
        static_cast<libusb_device**>(std::calloc(attached.size() + 1, sizeof(libusb_device*)));
    if (!out) return LIBUSB_ERROR_NO_MEM;
    for (std::size_t i = 0; i < attached.size(); ++i)
        out[i] = libusb_ref_device(usbemu::objectFor(ctx, attached[i]));
    *list = out;
    return static_cast<ssize_t>(attached.size());
}

void LIBUSB_CALL libusb_free_device_list(libusb_device** list, int unref_devices) {
    if (!list) return;
    // Without unref_devices the entries' references stay with the caller.
    if (unref_devices)
        for (libusb_device** d = list; *d; ++d) libusb_unref_device(*d);
    std::free(list);
}

libusb_device* LIBUSB_CALL libusb_ref_device(libusb_device* dev) {
    ++dev->refs;
    return dev;
}

void LIBUSB_CALL libusb_unref_device(libusb_device* dev) {
    // A null device is ignored, and the object goes only when its last reference does.
    if (!dev || --dev->refs > 0) return;
    // ctx is null once the context has exited, and its vector is gone.
    if (dev->ctx) {
        auto& v = dev->ctx->devices;
        v.erase(std::remove(v.begin(), v.end(), dev), v.end());
    }
    registry().devices.erase(dev);
    delete dev;
}

uint8_t LIBUSB_CALL libusb_get_bus_number(libusb_device* dev) {
    (void)dev;
    return usbemu::kBusNumber;
}

uint8_t LIBUSB_CALL libusb_get_device_address(libusb_device* dev) { return dev->usb->address(); }

int LIBUSB_CALL libusb_get_device_descriptor(libusb_device* dev,
                                             struct libusb_device_descriptor* desc) {
    *desc = dev->usb->descriptor();
    return 0;
}

int LIBUSB_CALL libusb_get_config_descriptor(libusb_device* dev, uint8_t config_index,
                                             struct libusb_config_descriptor** config) {
    (void)dev;
    // Only one configuration exists; each call allocates a fresh bundle, counted as held until
    // freed.
    if (config_index != 0) return LIBUSB_ERROR_NOT_FOUND;
    auto* b = new usbemu::ConfigBundle;
    usbemu::endpointDescriptor(b->endpoints[0], usbemu::kEndpointIn);
    usbemu::endpointDescriptor(b->endpoints[1], usbemu::kEndpointOut);
    b->altsetting.bLength = LIBUSB_DT_INTERFACE_SIZE;
    b->altsetting.bDescriptorType = LIBUSB_DT_INTERFACE;
    b->altsetting.bNumEndpoints = usbemu::kEndpoints;
    b->altsetting.bInterfaceClass = LIBUSB_CLASS_VENDOR_SPEC;
    b->altsetting.bInterfaceSubClass = LIBUSB_CLASS_VENDOR_SPEC;
    b->altsetting.bInterfaceProtocol = LIBUSB_CLASS_VENDOR_SPEC;
    b->altsetting.iInterface = usbemu::kStringProduct;
    b->altsetting.endpoint = b->endpoints;
    b->interface.altsetting = &b->altsetting;
    b->interface.num_altsetting = 1;
    b->config.bLength = LIBUSB_DT_CONFIG_SIZE;
    b->config.bDescriptorType = LIBUSB_DT_CONFIG;
    // Everything the configuration brings: with libusb's sizes 9 + 9 + 2 × 7 = 32 bytes.
    b->config.wTotalLength = LIBUSB_DT_CONFIG_SIZE + LIBUSB_DT_INTERFACE_SIZE +
                             usbemu::kEndpoints * LIBUSB_DT_ENDPOINT_SIZE;
    b->config.bNumInterfaces = 1;
    b->config.bConfigurationValue = usbemu::kConfigurationValue;
    b->config.interface = &b->interface;
    ++registry().configDescriptors;
    *config = &b->config;
    return 0;
}

void LIBUSB_CALL libusb_free_config_descriptor(struct libusb_config_descriptor* config) {
    if (!config) return;
    --registry().configDescriptors;
    delete reinterpret_cast<usbemu::ConfigBundle*>(config);
}

int LIBUSB_CALL libusb_open(libusb_device* dev, libusb_device_handle** dev_handle) {
    // An unplugged device cannot be opened, and a refused spec gives ACCESS before any handle or
    // reference is made.
    if (!dev->usb->attached()) return LIBUSB_ERROR_NO_DEVICE;
    if (dev->usb->spec().accessRefused) return LIBUSB_ERROR_ACCESS;
    // The handle keeps a reference so the device object survives until close even if the list is
    // freed.
    auto* h = new libusb_device_handle{libusb_ref_device(dev)};
    registry().handles.insert(h);
    *dev_handle = h;
    return 0;
}

void LIBUSB_CALL libusb_close(libusb_device_handle* dev_handle) {
    // A handle closed twice, or never opened, is ignored.
    if (!dev_handle || !registry().handles.erase(dev_handle)) return;
    usbemu::Device& usb = *dev_handle->dev->usb;
    // Closing the device file gives the interface back; an auto-detached driver returns.
    if (usb.claimedBy() == dev_handle) usb.release(dev_handle);
    // Runs after the release above, since attaching fails while the interface is claimed.
    if (dev_handle->detachedForClaim) usb.attachKernelDriver();
    libusb_unref_device(dev_handle->dev);
    delete dev_handle;
}

int LIBUSB_CALL libusb_get_configuration(libusb_device_handle* dev_handle, int* config) {
    if (usbemu::gone(dev_handle)) return LIBUSB_ERROR_NO_DEVICE;
    *config = dev_handle->dev->usb->configuration();
    return 0;
}

int LIBUSB_CALL libusb_set_configuration(libusb_device_handle* dev_handle, int configuration) {
    if (usbemu::gone(dev_handle)) return LIBUSB_ERROR_NO_DEVICE;
    return dev_handle->dev->usb->setConfiguration(configuration);
}

int LIBUSB_CALL libusb_claim_interface(libusb_device_handle* dev_handle, int interface_number) {
    if (usbemu::gone(dev_handle)) return LIBUSB_ERROR_NO_DEVICE;
    // Interface 0 is the only one the chip has.
    if (interface_number != 0) return LIBUSB_ERROR_NOT_FOUND;
    usbemu::Device& usb = *dev_handle->dev->usb;
    // The driver is detached only if auto-detach is on and one is bound; the flag lets release or
    // close bind it again.
    if (dev_handle->autoDetach && usb.kernelDriverBound() && usb.detachKernelDriver() == 0)
        dev_handle->detachedForClaim = true;
    return usb.claim(dev_handle);
}

int LIBUSB_CALL libusb_release_interface(libusb_device_handle* dev_handle, int interface_number) {
    if (usbemu::gone(dev_handle)) return LIBUSB_ERROR_NO_DEVICE;
    if (interface_number != 0) return LIBUSB_ERROR_NOT_FOUND;
    usbemu::Device& usb = *dev_handle->dev->usb;
    const int r = usb.release(dev_handle);
    // The driver returns only after a successful release, and only if this handle detached it.
    if (r == 0 && dev_handle->detachedForClaim) {
        usb.attachKernelDriver();
        dev_handle->detachedForClaim = false;
    }
    return r;
}

int LIBUSB_CALL libusb_detach_kernel_driver(libusb_device_handle* dev_handle,
                                            int interface_number) {
    if (usbemu::gone(dev_handle)) return LIBUSB_ERROR_NO_DEVICE;
    if (interface_number != 0) return LIBUSB_ERROR_NOT_FOUND;
    return dev_handle->dev->usb->detachKernelDriver();
}

int LIBUSB_CALL libusb_set_auto_detach_kernel_driver(libusb_device_handle* dev_handle, int enable) {
    // Takes effect at the next libusb_claim_interface.
    dev_handle->autoDetach = enable != 0;
    return 0;
}

int LIBUSB_CALL libusb_control_transfer(libusb_device_handle* dev_handle, uint8_t request_type,
                                        uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                                        unsigned char* data, uint16_t wLength,
                                        unsigned int timeout) {
    (void)timeout;  // the emulated chip answers every request at once
    if (usbemu::gone(dev_handle)) return LIBUSB_ERROR_NO_DEVICE;
    return dev_handle->dev->usb->control({request_type, bRequest, wValue, wIndex, wLength}, data);
}

int LIBUSB_CALL libusb_bulk_transfer(libusb_device_handle* dev_handle, unsigned char endpoint,
                                     unsigned char* data, int length, int* actual_length,
                                     unsigned int timeout) {
    // done stays 0 on every refusal, so actual_length reports no bytes moved.
    int done = 0;
    int r = LIBUSB_ERROR_NO_DEVICE;
    if (usbemu::gone(dev_handle)) {
        r = LIBUSB_ERROR_NO_DEVICE;
    } else if (dev_handle->dev->usb->claimedBy() != dev_handle) {
        r = LIBUSB_ERROR_BUSY;  // the interface is not this handle's
    } else if (endpoint == usbemu::kEndpointOut) {
        // Only OUT transfers use the timeout, since the chip may refuse their packets; bulkIn
        // takes none.
        r = dev_handle->dev->usb->bulkOut(data, length, &done, timeout);
    } else if (endpoint == usbemu::kEndpointIn) {
        r = dev_handle->dev->usb->bulkIn(data, length, &done);
    } else {
        r = LIBUSB_ERROR_PIPE;
    }
    if (actual_length) *actual_length = done;
    return r;
}

int LIBUSB_CALL libusb_get_string_descriptor_ascii(libusb_device_handle* dev_handle,
                                                   uint8_t desc_index, unsigned char* data,
                                                   int length) {
    // Index 0 is the language list, not a string, and at least the terminator must fit.
    if (desc_index == 0 || length <= 0) return LIBUSB_ERROR_INVALID_PARAM;
    unsigned char buf[usbemu::kMaxStringDescriptor];
    const auto read = [&](std::uint8_t index, std::uint16_t language) {
        return libusb_control_transfer(
            dev_handle, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
            static_cast<uint16_t>(LIBUSB_DT_STRING << usbemu::kByteBits | index), language, buf,
            sizeof buf, 0);
    };
    // Reads the language list first and asks for the string in the first language it names, sent
    // little-endian after the two-byte header.
    int r = read(usbemu::kStringLanguageIndex, 0);
    if (r < 0) return r;
    constexpr std::size_t kFirstLanguage = usbemu::kDescriptorHeader;
    // The list must hold a header and at least one 16-bit ID, 4 bytes.
    if (r < static_cast<int>(kFirstLanguage + sizeof(std::uint16_t))) return LIBUSB_ERROR_IO;
    const auto language = static_cast<std::uint16_t>(buf[kFirstLanguage] |
                                                     buf[kFirstLanguage + 1] << usbemu::kByteBits);
    r = read(desc_index, language);
    if (r < 0) return r;
    if (r < static_cast<int>(usbemu::kDescriptorHeader) || buf[1] != LIBUSB_DT_STRING)
        return LIBUSB_ERROR_IO;
    // Bounded by both the bytes received and the descriptor's own length byte.
    const int size = std::min<int>(r, buf[0]);
    int n = 0;
    // Each UTF-16LE unit becomes one byte, non-ASCII ones '?'; e.g. a 10-byte descriptor holds 4
    // units, and with length 3 only 2 are copied before the terminator.
    for (int i = usbemu::kDescriptorHeader; i + 1 < size && n < length - 1; i += 2) {
        const bool ascii = buf[i + 1] == 0 && buf[i] <= usbemu::kHighestAscii;
        data[n++] = ascii ? buf[i] : usbemu::kNotAscii;
    }
    data[n] = 0;
    return n;
}

int LIBUSB_CALL libusb_reset_device(libusb_device_handle* dev_handle) {
    // An unplugged device reports NOT_FOUND here, not NO_DEVICE.
    if (usbemu::gone(dev_handle)) return LIBUSB_ERROR_NOT_FOUND;
    return dev_handle->dev->usb->reset();
}

struct libusb_transfer* LIBUSB_CALL libusb_alloc_transfer(int iso_packets) {
    // Room for iso packet descriptors follows the transfer; a negative count allocates none.
    const std::size_t size =
        sizeof(libusb_transfer) +
        sizeof(libusb_iso_packet_descriptor) * static_cast<std::size_t>(std::max(iso_packets, 0));
    auto* t = static_cast<libusb_transfer*>(std::calloc(1, size));
    if (t) t->num_iso_packets = iso_packets;
    return t;
}

void LIBUSB_CALL libusb_free_transfer(struct libusb_transfer* transfer) {
    if (!transfer) return;
    // The buffer is freed only when the caller set LIBUSB_TRANSFER_FREE_BUFFER.
    if (transfer->flags & LIBUSB_TRANSFER_FREE_BUFFER) std::free(transfer->buffer);
    std::free(transfer);
}

int LIBUSB_CALL libusb_submit_transfer(struct libusb_transfer* transfer) {
    (void)transfer;
    // Asynchronous transfers and event handling all fail with NOT_SUPPORTED.
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

int LIBUSB_CALL libusb_cancel_transfer(struct libusb_transfer* transfer) {
    (void)transfer;
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

int LIBUSB_CALL libusb_handle_events_timeout(libusb_context* ctx, struct timeval* tv) {
    (void)ctx;
    (void)tv;
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

int LIBUSB_CALL libusb_handle_events_timeout_completed(libusb_context* ctx, struct timeval* tv,
                                                       int* completed) {
    (void)ctx;
    (void)tv;
    (void)completed;
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

}  // extern "C"
