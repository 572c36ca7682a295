// SPDX-License-Identifier: MIT
#pragma once
// The libusb-1.0 stand-in (libusb_standin.cpp): the functions libftdi1 imports,
// defined over the emulated bus, with the bookkeeping of what the host side holds
// so that a test can fail on a leaked context, handle or device reference.

namespace usbemu {

// What the host side holds: open libusb contexts, open handles, device objects
// with references, configuration descriptors not freed; and the libusb_exit calls
// that found handles or device references still held.
struct References {
    int contexts = 0;
    int handles = 0;
    int devices = 0;
    int configDescriptors = 0;
    int exitsWithReferences = 0;
    bool none() const {
        return contexts == 0 && handles == 0 && devices == 0 && configDescriptors == 0 &&
               exitsWithReferences == 0;
    }
};
References references();
// Forgets exitsWithReferences (a test's teardown, after reporting).
void clearExitFaults();
// libusb_init calls that reached the stand-in.
int initCalls();

}  // namespace usbemu
