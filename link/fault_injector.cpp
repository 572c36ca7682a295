// SPDX-License-Identifier: MIT
#include "link/fault_injector.h"

#include <utility>

void FtFaultInjector::failOp(FtOp op, bool fail) {
    if (fail)
        failOps_.insert(op);
    else
        failOps_.erase(op);
}

void FtFaultInjector::unplugAt(std::uint64_t n, std::function<void()> unplug) {
    unplugAt_[n] = std::move(unplug);
}

bool FtFaultInjector::fails(FtOp op, FT_STATUS* status) {
    const std::uint64_t n = ++calls_;
    const auto u = unplugAt_.find(n);
    if (u != unplugAt_.end()) {
        auto fn = std::move(u->second);
        unplugAt_.erase(u);
        if (fn) fn();
    }
    const auto f = failAt_.find(n);
    if (f != failAt_.end()) {
        *status = f->second;
        return true;
    }
    if (failOps_.count(op)) {
        *status = FT_IO_ERROR;
        return true;
    }
    return false;
}

FT_STATUS FtFaultInjector::createDeviceInfoList(std::uint32_t* numDevs) {
    FT_STATUS st = FT_OK;
    return fails(FtOp::CreateDeviceInfoList, &st) ? st : inner_.createDeviceInfoList(numDevs);
}

FT_STATUS FtFaultInjector::getDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list,
                                             std::uint32_t* numDevs) {
    FT_STATUS st = FT_OK;
    return fails(FtOp::GetDeviceInfoList, &st) ? st : inner_.getDeviceInfoList(list, numDevs);
}

FT_STATUS FtFaultInjector::open(int index, FT_HANDLE* handle) {
    FT_STATUS st = FT_OK;
    return fails(FtOp::Open, &st) ? st : inner_.open(index, handle);
}

FT_STATUS FtFaultInjector::setBaudRate(FT_HANDLE handle, std::uint32_t baud) {
    FT_STATUS st = FT_OK;
    return fails(FtOp::SetBaudRate, &st) ? st : inner_.setBaudRate(handle, baud);
}

FT_STATUS FtFaultInjector::setBitMode(FT_HANDLE handle, std::uint8_t mask, std::uint8_t mode) {
    FT_STATUS st = FT_OK;
    return fails(FtOp::SetBitMode, &st) ? st : inner_.setBitMode(handle, mask, mode);
}

FT_STATUS FtFaultInjector::getBitMode(FT_HANDLE handle, std::uint8_t* pins) {
    FT_STATUS st = FT_OK;
    return fails(FtOp::GetBitMode, &st) ? st : inner_.getBitMode(handle, pins);
}

FT_STATUS FtFaultInjector::write(FT_HANDLE handle, const std::uint8_t* data, std::uint32_t count,
                                 std::uint32_t* written) {
    FT_STATUS st = FT_OK;
    if (fails(FtOp::Write, &st)) {
        *written = 0;
        return st;
    }
    return inner_.write(handle, data, count, written);
}

FT_STATUS FtFaultInjector::read(FT_HANDLE handle, std::uint8_t* data, std::uint32_t count,
                                std::uint32_t* got) {
    FT_STATUS st = FT_OK;
    if (fails(FtOp::Read, &st)) {
        *got = 0;
        return st;
    }
    return inner_.read(handle, data, count, got);
}

FT_STATUS FtFaultInjector::purge(FT_HANDLE handle, std::uint32_t mask) {
    FT_STATUS st = FT_OK;
    return fails(FtOp::Purge, &st) ? st : inner_.purge(handle, mask);
}

FT_STATUS FtFaultInjector::cyclePort(FT_HANDLE handle) {
    FT_STATUS st = FT_OK;
    return fails(FtOp::CyclePort, &st) ? st : inner_.cyclePort(handle);
}

FT_STATUS FtFaultInjector::close(FT_HANDLE handle) {
    FT_STATUS st = FT_OK;
    return fails(FtOp::Close, &st) ? st : inner_.close(handle);
}
