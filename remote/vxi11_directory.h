// SPDX-License-Identifier: MIT
#pragma once
// The VXI-11 servers of one machine, one per instrument, found by device name: a
// folder of this user's own holding one datagram socket per device, named by it.
// The server that holds the portmapper's entry hands a connection whose create_link
// names another server's device to that server: the TCP connection itself
// (SCM_RIGHTS) with the bytes already read from it, so that the receiver takes the
// create_link up as if it had accepted the connection. Only this user's processes
// can reach the folder, and a receiver takes connections only from this user
// (the kernel's credentials of the sender).
#include <cstddef>
#include <string>

namespace remote {

// Device names as the folder takes them: letters, digits, '-' and '_', a letter or
// digit first, at most this long; so a name from the network never leaves the folder.
constexpr std::size_t MAX_DEVICE_NAME = 32;
bool validDeviceName(const std::string& name);
// Device names match without regard to case; the folder uses capitals.
std::string canonicalDeviceName(const std::string& name);

// The folder: $RUNTIME_DIRECTORY (a service's RuntimeDirectory=), else
// $XDG_RUNTIME_DIR/klyxfs-vxi11, else /tmp/klyxfs-vxi11-UID.
std::string deviceFolder();

// The bytes handed over with a connection, at most: its create_link and what its
// client sent after it before the call was read.
constexpr std::size_t MAX_HANDED_BYTES = 64 * 1024;

// This server's entry: a datagram socket at FOLDER/NAME, there while it is open.
class DeviceEntry {
public:
    DeviceEntry() = default;
    ~DeviceEntry() { close(); }
    DeviceEntry(const DeviceEntry&) = delete;
    DeviceEntry& operator=(const DeviceEntry&) = delete;

    // Makes the folder (mode 0700) when missing and refuses one that is not this
    // user's alone; replaces an entry left by a server that ended; false with the
    // reason when another server serves the name.
    bool open(const std::string& folder, const std::string& name, std::string& problem);
    // The socket the handed-over connections arrive on (non-blocking); -1 when closed.
    int fd() const { return fd_; }
    // Takes the entry away when it is still this one.
    void close();

private:
    int fd_ = -1;
    std::string path_;
    unsigned long inode_ = 0;
};

enum class HandOver { Taken, NoSuchDevice, Busy };
// Hands the TCP connection `tcpFd` and `bytes` to the server of device `name`. On
// Taken the caller closes its own descriptor without shutting the connection.
HandOver handOverConnection(const std::string& folder, const std::string& name, int tcpFd,
                            const std::string& bytes);

// One connection waiting on `entryFd`: its TCP descriptor (close-on-exec) and the
// bytes that came with it; false when none waits. A message refused (not from this
// user, not one TCP connection, not whole) gives -1 and the reason in `why`.
bool takeConnection(int entryFd, int& tcpFd, std::string& bytes, std::string& why);

}  // namespace remote
