// SPDX-License-Identifier: MIT
#pragma once
// A backend that passes every call on to the backend beneath it. The test and
// bench decorators (recorder, fault injector, call counter) derive from it and
// override only what they change: stop() sees every call first and may end it
// there with a status of its own; a decorator that looks at arguments or results
// overrides those calls and passes them on with inner().
#include <cstdint>

#include "link/ft_backend.h"

class FtForwarder : public FtBackend {
public:
    explicit FtForwarder(FtBackend& inner) : inner_(inner) {}

    FT_STATUS createDeviceInfoList(std::uint32_t* numDevs) override {
        FT_STATUS st = FT_OK;
        return stop(FtOp::CreateDeviceInfoList, &st) ? st : inner_.createDeviceInfoList(numDevs);
    }
    FT_STATUS getDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list, std::uint32_t* numDevs) override {
        FT_STATUS st = FT_OK;
        return stop(FtOp::GetDeviceInfoList, &st) ? st : inner_.getDeviceInfoList(list, numDevs);
    }
    FT_STATUS open(int index, FT_HANDLE* handle) override {
        FT_STATUS st = FT_OK;
        return stop(FtOp::Open, &st) ? st : inner_.open(index, handle);
    }
    FT_STATUS setBaudRate(FT_HANDLE handle, std::uint32_t baud) override {
        FT_STATUS st = FT_OK;
        return stop(FtOp::SetBaudRate, &st) ? st : inner_.setBaudRate(handle, baud);
    }
    FT_STATUS setBitMode(FT_HANDLE handle, std::uint8_t mask, std::uint8_t mode) override {
        FT_STATUS st = FT_OK;
        return stop(FtOp::SetBitMode, &st) ? st : inner_.setBitMode(handle, mask, mode);
    }
    FT_STATUS getBitMode(FT_HANDLE handle, std::uint8_t* pins) override {
        FT_STATUS st = FT_OK;
        return stop(FtOp::GetBitMode, &st) ? st : inner_.getBitMode(handle, pins);
    }
    FT_STATUS write(FT_HANDLE handle, const std::uint8_t* data, std::uint32_t count,
                    std::uint32_t* written) override {
        FT_STATUS st = FT_OK;
        if (!stop(FtOp::Write, &st)) return inner_.write(handle, data, count, written);
        *written = 0;
        return st;
    }
    FT_STATUS read(FT_HANDLE handle, std::uint8_t* data, std::uint32_t count,
                   std::uint32_t* got) override {
        FT_STATUS st = FT_OK;
        if (!stop(FtOp::Read, &st)) return inner_.read(handle, data, count, got);
        *got = 0;
        return st;
    }
    FT_STATUS purge(FT_HANDLE handle, std::uint32_t mask) override {
        FT_STATUS st = FT_OK;
        return stop(FtOp::Purge, &st) ? st : inner_.purge(handle, mask);
    }
    FT_STATUS cyclePort(FT_HANDLE handle) override {
        FT_STATUS st = FT_OK;
        return stop(FtOp::CyclePort, &st) ? st : inner_.cyclePort(handle);
    }
    FT_STATUS close(FT_HANDLE handle) override {
        FT_STATUS st = FT_OK;
        return stop(FtOp::Close, &st) ? st : inner_.close(handle);
    }

protected:
    // Sees each call before it is passed on; true ends it there with *status (a
    // stopped write or read moves no byte). Passes everything unless overridden.
    virtual bool stop(FtOp /*op*/, FT_STATUS* /*status*/) { return false; }
    FtBackend& inner() { return inner_; }

private:
    FtBackend& inner_;
};
