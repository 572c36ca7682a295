// SPDX-License-Identifier: MIT
// Serial link and register access against a recording port: what reaches the
// wire byte by byte, how many USB calls it takes, and what scripted SDO reads give
// (pin reads, and the read-back of the writes that carry a PLL read).
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "link/ft_backend.h"
#include "link/lowlevel.h"
#include "pll/spi_comms.h"
#include "core/default_instrument.h"

namespace {

constexpr uint8_t SCK = 0x08, SDI = 0x10, SDO = 0x20, SEN = 0x40;

// Records every call; GetBitMode answers SDO from a script (then `sdoRest`). The
// read-back of a write answers from the same script at the read clocks' samples:
// byte `firstSample` of the write and every third byte after it (the sample taken
// before a byte shows the pins the clock before it left), `sdoRest` elsewhere.
struct RecordingPort : FtBackend {
    struct Call {
        FtOp op;
        uint8_t mask = 0;
        std::vector<uint8_t> bytes;
        uint8_t mode = 0;
    };
    std::vector<Call> calls;
    std::deque<int> sdoScript;  // 1, 0, or -1 for a failing read
    int sdoRest = 1;
    uint8_t otherPins = 0x03;
    std::size_t firstSample = 73;  // pll_read: 70 select bytes, then the first read clock
    std::size_t readLimit = ~std::size_t{0};  // read-back samples the chip gives at most

    FT_STATUS createDeviceInfoList(uint32_t*) override { return FT_OTHER_ERROR; }
    FT_STATUS getDeviceInfoList(FT_DEVICE_LIST_INFO_NODE*, uint32_t*) override {
        return FT_OTHER_ERROR;
    }
    FT_STATUS open(int, FT_HANDLE*) override { return FT_OTHER_ERROR; }
    FT_STATUS setBaudRate(FT_HANDLE, uint32_t) override { return FT_OK; }
    FT_STATUS setBitMode(FT_HANDLE, uint8_t mask, uint8_t mode) override {
        calls.push_back({FtOp::SetBitMode, mask, {}, mode});
        return FT_OK;
    }
    int nextSdo() {
        int s = sdoRest;
        if (!sdoScript.empty()) {
            s = sdoScript.front();
            sdoScript.pop_front();
        }
        return s;
    }
    FT_STATUS getBitMode(FT_HANDLE, uint8_t* pins) override {
        calls.push_back({FtOp::GetBitMode, 0, {}});
        const int s = nextSdo();
        if (s < 0) return FT_IO_ERROR;
        *pins = static_cast<uint8_t>(otherPins | (s ? SDO : 0));
        return FT_OK;
    }
    FT_STATUS read(FT_HANDLE, uint8_t* data, uint32_t count, uint32_t* got) override {
        calls.push_back({FtOp::Read, 0, {}});
        *got = static_cast<uint32_t>(std::min<std::size_t>(count, readLimit));
        for (uint32_t i = 0; i < *got; ++i) {
            const bool clock = i >= firstSample && (i - firstSample) % 3 == 0;
            const int s = clock ? nextSdo() : sdoRest;
            data[i] = static_cast<uint8_t>(otherPins | (s ? SDO : 0));
        }
        return FT_OK;
    }
    FT_STATUS purge(FT_HANDLE, uint32_t) override {
        calls.push_back({FtOp::Purge, 0, {}});
        return FT_OK;
    }
    FT_STATUS write(FT_HANDLE, const uint8_t* data, uint32_t count, uint32_t* written) override {
        calls.push_back({FtOp::Write, 0, std::vector<uint8_t>(data, data + count)});
        *written = count;
        return FT_OK;
    }
    FT_STATUS cyclePort(FT_HANDLE) override { return FT_OK; }
    FT_STATUS close(FT_HANDLE) override { return FT_OK; }

    std::vector<std::vector<uint8_t>> writes() const {
        std::vector<std::vector<uint8_t>> w;
        for (const auto& c : calls)
            if (c.op == FtOp::Write) w.push_back(c.bytes);
        return w;
    }
    std::vector<uint8_t> wire() const {
        std::vector<uint8_t> all;
        for (const auto& w : writes()) all.insert(all.end(), w.begin(), w.end());
        return all;
    }
    int count(FtOp op) const {
        int n = 0;
        for (const auto& c : calls) n += c.op == op;
        return n;
    }
    void script(const std::string& bits) {
        for (char b : bits)
            if (b == '0' || b == '1') sdoScript.push_back(b - '0');
    }
};

// The bits SDI carried at each rising SCK edge of a byte stream.
std::vector<int> clockedBits(const std::vector<uint8_t>& bytes, uint8_t start = 0) {
    std::vector<int> bits;
    uint8_t prev = start;
    for (uint8_t b : bytes) {
        if ((b & SCK) && !(prev & SCK)) bits.push_back((b & SDI) ? 1 : 0);
        prev = b;
    }
    return bits;
}

uint32_t wordOf(const std::vector<int>& bits, size_t from) {
    uint32_t w = 0;
    for (size_t i = from; i < from + 32; ++i) w = (w << 1) | static_cast<uint32_t>(bits.at(i));
    return w;
}

// Serial pins of a byte as "SEN SDI SCK", e.g. "101".
std::string pins(uint8_t b) {
    return std::string{(b & SEN) ? '1' : '0', (b & SDI) ? '1' : '0', (b & SCK) ? '1' : '0'};
}

FT_HANDLE const kHandle = reinterpret_cast<FT_HANDLE>(0x1000);

class SpiComms : public ::testing::Test {
protected:
    RecordingPort port;
    void SetUp() override {
        useFreshDefaultInstrument();
        defaultInstrument().port.ftHandle = kHandle;
        setFtBackend(&port);
    }
    void TearDown() override {
        setFtBackend(nullptr);
        useFreshDefaultInstrument();
    }
};

TEST_F(SpiComms, QueueWritesOnFlushInOneWriteAndSendsTheMaskOnce) {
    usb_output(defaultInstrument().port, 1);
    ASSERT_EQ(port.writes().size(), 1u);
    EXPECT_EQ(port.writes()[0].size(), 1u);
    EXPECT_EQ(port.count(FtOp::SetBitMode), 1);

    port.calls.clear();
    for (int i = 0; i < 2047; ++i) usb_output(defaultInstrument().port, 0);
    EXPECT_TRUE(port.calls.empty()) << "the mask is the chip's already; bytes wait";
    usb_output(defaultInstrument().port, 1);
    ASSERT_EQ(port.writes().size(), 1u);
    EXPECT_EQ(port.writes()[0].size(), 2048u);
    EXPECT_TRUE(defaultInstrument().port.queue.bytes.empty());
}

TEST_F(SpiComms, NoDeviceSendsNothingButTracksThePins) {
    defaultInstrument().port.ftHandle = FT_HANDLE_NONE;
    defaultInstrument().port.pinDir = 0x03;
    debugSen(defaultInstrument().port, 1);
    EXPECT_EQ(defaultInstrument().port.spiOut, SEN);
    EXPECT_EQ(usb_input(defaultInstrument().port), 255u);
    EXPECT_EQ(pll_read(defaultInstrument(), 0x12), 0xFFFFFF);
    EXPECT_EQ(pll_read_HMC(defaultInstrument()), 0xFFFFFF);
    EXPECT_EQ(pll_write(defaultInstrument(), 3, 0x28), 0);
    EXPECT_EQ(defaultInstrument().port.spiOut, 0) << "pll_write leaves all serial pins low";
    EXPECT_TRUE(port.calls.empty());
    EXPECT_EQ(defaultInstrument().port.pinDir, 0x03) << "no mask step without a device";
}

TEST_F(SpiComms, SinglePinOperationsSetAndClearAtOnce) {
    struct Case {
        int (*op)(Port&, int);
        uint8_t pin;
    };
    const Case cases[] = {{debugClk, SCK}, {debugDat, SDI}, {debugSen, SEN}};
    for (const auto& c : cases) {
        port.calls.clear();
        for (int flag : {5, 0, 1, 0}) {
            EXPECT_EQ(c.op(defaultInstrument().port, flag), 0);
            EXPECT_EQ((defaultInstrument().port.spiOut & c.pin) != 0, flag != 0)
                << int(c.pin) << " flag " << flag;
        }
        auto w = port.writes();
        ASSERT_EQ(w.size(), 4u);
        EXPECT_EQ(w[0], std::vector<uint8_t>{c.pin});
        EXPECT_EQ(w[1], std::vector<uint8_t>{0});
    }
}

TEST_F(SpiComms, UsbInputSamplesThePinsAfterWhatWaits) {
    port.otherPins = 0x83;
    port.sdoScript = {0, -1};
    usb_output(defaultInstrument().port, 0);  // a byte left waiting
    EXPECT_EQ(usb_input(defaultInstrument().port), 0x83u);
    EXPECT_EQ(usb_input(defaultInstrument().port), 255u) << "failed read";
    ASSERT_EQ(port.count(FtOp::Write), 1);
    EXPECT_EQ(port.calls[1].op, FtOp::Write) << "the waiting byte goes out before the sample";
    EXPECT_EQ(port.calls[2].op, FtOp::GetBitMode);
}

TEST_F(SpiComms, WriteShiftsTheWordInOneUsbWrite) {
    struct Case {
        int reg, data;
        uint32_t word;
    };
    const Case cases[] = {
        {3, 0x28, 0x00002818},
        {3, 0x1ABCDEF, 0xABCDEF18},  // data above 24 bits falls off the top
        {5, 0x110, 0x00011028},      // VCO register 2 = 2
    };
    for (const auto& c : cases) {
        port.calls.clear();
        pll_write(defaultInstrument(), c.reg, c.data);
        auto w = port.writes();
        ASSERT_EQ(w.size(), 1u);
        const auto& b = w[0];
        ASSERT_EQ(b.size(), 68u);
        EXPECT_LE(port.count(FtOp::SetBitMode), 1) << "the mask only when it changes";
        auto bits = clockedBits(b);
        ASSERT_EQ(bits.size(), 32u);
        EXPECT_EQ(wordOf(bits, 0), c.word) << std::hex << c.word;
        EXPECT_EQ(pins(b[0]) + pins(b[1]), "100100");
        // SEN high through bit 1, low only for the two bytes of bit 0's clock.
        for (size_t i = 2; i < 64; ++i) EXPECT_EQ(pins(b[i])[0], '1') << i;
        EXPECT_EQ(pins(b[64]), std::string("0") + char('0' + (c.word & 1)) + "0");
        EXPECT_EQ(pins(b[65]) + pins(b[66]) + pins(b[67]), "001100000");
        // Data is set up while SCK is low and held while it is high.
        for (size_t i = 2; i < 66; i += 2) EXPECT_EQ(b[i] & SDI, b[i + 1] & SDI) << i;
    }
}

TEST_F(SpiComms, VcoWriteGoesThroughRegisterFive) {
    pll_VCO_Reg_write(defaultInstrument(), 7, 150);
    auto bits = clockedBits(port.wire());
    EXPECT_EQ(wordOf(bits, 0), hmc1035_word(5, 0x4B38));
}

TEST_F(SpiComms, ReadSelectsThenClocksOutAndSamplesEachBit) {
    port.sdoRest = 0;
    pll_read(defaultInstrument(), 0x12);
    // One write in synchronous bit-bang mode, its read-back fetched by one read.
    auto w = port.writes();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].size(), 70u + 32 * 3 + 10);
    EXPECT_EQ(port.count(FtOp::GetBitMode), 0);
    ASSERT_EQ(port.count(FtOp::Read), 1);
    std::vector<FtOp> ops;
    for (const auto& c : port.calls) ops.push_back(c.op);
    EXPECT_EQ(ops, (std::vector<FtOp>{FtOp::SetBitMode, FtOp::SetBitMode, FtOp::Purge, FtOp::Write,
                                      FtOp::Read}));
    EXPECT_EQ(port.calls[1].mode, FT_BITMODE_SYNC_BITBANG);

    auto wire = port.wire();
    auto bits = clockedBits(wire);
    ASSERT_EQ(bits.size(), 64u);
    EXPECT_EQ(wordOf(bits, 0), 0x1200u);
    EXPECT_EQ(wordOf(bits, 32), 0x1200u);
    // First pass: SEN drops for the last two bits, rises three bytes after the last clock.
    EXPECT_EQ(pins(wire[61]), "101");
    EXPECT_EQ(pins(wire[62]), "000");
    EXPECT_EQ(pins(wire[65]), "001");
    EXPECT_EQ(pins(wire[66]) + pins(wire[67]) + pins(wire[68]) + pins(wire[69]), "000000000100");
    // Read clocks: SCK low, high, low with SEN high.
    EXPECT_EQ(pins(wire[70]) + pins(wire[71]) + pins(wire[72]), "100101100");
    // Trailer: SDI rises under SEN, then SEN falls with SDI high.
    std::string tail;
    for (size_t i = wire.size() - 10; i < wire.size(); ++i) tail += pins(wire[i]) + " ";
    EXPECT_EQ(tail, "100 100 100 100 100 100 110 110 010 010 ");
    EXPECT_EQ(defaultInstrument().port.spiOut & (SEN | SDI | SCK), SDI);
}

TEST_F(SpiComms, ReadResultIsTheFirst24SamplesMsbFirst) {
    struct Case {
        std::string sdo;
        int rest;
        int result;
    };
    const Case cases[] = {
        {"", 1, 0xFFFFFF},
        {"", 0, 0},
        {"1000 0001 0010 0011 0100 0101", 1, 0x812345},
        {"1000 0001 0010 0011 0100 0101 0000 0000", 0, 0x812345},
    };
    for (const auto& c : cases) {
        port.sdoScript.clear();
        port.script(c.sdo);
        port.sdoRest = c.rest;
        EXPECT_EQ(pll_read(defaultInstrument(), 0), c.result) << c.sdo;
    }
    // A sample the chip did not give back counts as a 1 bit.
    port.sdoScript.clear();
    port.sdoRest = 0;
    port.readLimit = 74;  // the first read clock's sample, then nothing
    EXPECT_EQ(pll_read(defaultInstrument(), 0), 0x7FFFFF);
}

TEST_F(SpiComms, HmcReadRaisesSdiOnlyInItsFirstClock) {
    port.script("0000 1010 0111 1001 0111 0101");
    port.sdoRest = 0;
    port.firstSample = 9;  // six select bytes, then the first read clock
    EXPECT_EQ(pll_read_HMC(defaultInstrument()), 0xA7975);
    auto w = port.writes();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].size(), 6u + 32 * 3 + 10);
    std::string head;
    for (int i = 0; i < 6; ++i) head += pins(w[0][i]);
    EXPECT_EQ(head, "100100100000000100");
    auto bits = clockedBits(port.wire());
    ASSERT_EQ(bits.size(), 32u);
    EXPECT_EQ(wordOf(bits, 0), 0x80000000u);
    EXPECT_EQ(defaultInstrument().port.spiOut & (SEN | SDI | SCK), SDI);
}

TEST_F(SpiComms, OtherPortBitsAndDirectionsSurviveEveryOperation) {
    const uint8_t startDir = 0x87;  // I2C pins left as outputs, bits 2 and 7 set by someone else
    defaultInstrument().port.spiOut = 0x87;
    defaultInstrument().port.pinDir = startDir;
    usb_output(defaultInstrument().port, 1);
    debugClk(defaultInstrument().port, 1);
    debugDat(defaultInstrument().port, 1);
    debugSen(defaultInstrument().port, 1);
    pll_write(defaultInstrument(), 1, 0xFFFFFF);
    pll_read(defaultInstrument(), 0);
    pll_read_HMC(defaultInstrument());
    pll_VCO_Reg_write(defaultInstrument(), 2, 62);
    usb_input(defaultInstrument().port);
    EXPECT_EQ(defaultInstrument().port.spiOut & ~0x58, 0x87);
    for (uint8_t b : port.wire()) ASSERT_EQ(b & 0x87, 0x87);
    int masks = 0;
    for (const auto& c : port.calls)
        if (c.op == FtOp::SetBitMode) {
            ++masks;
            ASSERT_EQ(c.mask & 0x58, 0x58);
            ASSERT_EQ(c.mask & 0x20, 0);
            ASSERT_EQ(c.mask & 0x87, startDir & 0x87);
        }
    EXPECT_GT(masks, 0);
    EXPECT_EQ(defaultInstrument().port.pinDir, 0xDF);
}

}  // namespace
