// SPDX-License-Identifier: MIT
// Program messages against a fake instrument: the reply line each gives and what
// is left in the error queue.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/remote/engine_fixture.h"

namespace {

// One parameterized case: the program message sent on a fresh connection, the single reply line
// expected (several query answers in one message come back joined by ';' in that one line), and
// the error codes that f.errors() must return afterwards, in that order.
struct MessageCase {
    std::string message;
    std::optional<std::string> reply;  // nullopt: no reply line at all
    std::vector<int> errors;
};

// GoogleTest calls this to print a parameter, so a failing case is identified only by its message
// text in quotes; any NUL or control bytes in the message are written out as they are.
void PrintTo(const MessageCase& c, std::ostream* os) { *os << "\"" << c.message << "\""; }

class Messages : public ::testing::TestWithParam<MessageCase> {};

// Every case builds its own EngineFixture, so no setting, status bit or queued error carries over
// from one case to the next.
TEST_P(Messages, ReplyAndErrorQueue) {
    const MessageCase& c = GetParam();
    EngineFixture f;
    const std::vector<std::string> replies = f.send(c.message);
    if (c.reply) {
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0], *c.reply);
    } else {
        // The streamed replies[0] is only evaluated when the expectation fails, which happens only
        // when replies is not empty, so the index is always valid here.
        EXPECT_TRUE(replies.empty()) << replies[0];
    }
    // The whole error list is compared, so any extra or missing code fails the case; the fake
    // target's outsideLimits count must also stay at zero for every message.
    EXPECT_EQ(f.errors(), c.errors);
    EXPECT_EQ(f.target.outsideLimits, 0);
}

// A named alias so the case tables below read "none" where no reply line is expected; it converts
// to an empty std::optional<std::string>.
const std::nullopt_t none = std::nullopt;

// Header matching: case does not matter, short and long forms both match, the SOUR and CW nodes
// and a leading ':' may be left out, and suffix 1 is accepted. Any other suffix gives -114 and an
// unknown header gives -113. Reading an error with SYST:ERR:NEXT? removes it from the queue, which
// is why that case expects no errors afterwards, while SYST:ERR:COUN? leaves both errors in place.
INSTANTIATE_TEST_SUITE_P(
    Headers, Messages,
    ::testing::Values(
        MessageCase{"*IDN?", "KLYX,KLYX_FS,FS0001,1.1.0", {}},
        MessageCase{"*idn?", "KLYX,KLYX_FS,FS0001,1.1.0", {}},
        MessageCase{"SYST:VERS?", "1999.0", {}}, MessageCase{"FREQ?", "24000000000", {}},
        MessageCase{"freq?", "24000000000", {}},
        MessageCase{"SOURCE:FREQUENCY:CW?", "24000000000", {}},
        MessageCase{"sour:freq:fix?", "24000000000", {}},
        MessageCase{":FREQ:CW?", "24000000000", {}}, MessageCase{"SOUR1:FREQ?", "24000000000", {}},
        MessageCase{"SWE:DWEL1?", "0.01", {}}, MessageCase{"OUTP1:STAT?", "1", {}},
        MessageCase{"SOUR2:FREQ?", none, {-114}}, MessageCase{"OUTP0?", none, {-114}},
        MessageCase{"OUTP123456789012?", none, {-114}}, MessageCase{"SWE:DWEL2 1", none, {-114}},
        MessageCase{"FREQU?", none, {-113}}, MessageCase{"FREQUENCYS?", none, {-113}},
        MessageCase{"FREQ:FOO?", none, {-113}}, MessageCase{"FREQ1GHZ", none, {-113}},
        MessageCase{"INIT?", none, {-113}}, MessageCase{"SYST:ERR", none, {-113}},
        MessageCase{"SYNC:FREQ 5", none, {-113}},
        MessageCase{"DIAG:SIM:STAT?", none, {-113}},  // only a simulated instrument has it
        MessageCase{"*IDN", none, {-113}}, MessageCase{"*FOO?", none, {-113}},
        MessageCase{"SYST:ERR?", "0,\"No error\"", {}},
        MessageCase{"FOO;SYST:ERR:NEXT?", "-113,\"Undefined header\"", {}},
        MessageCase{"FOO;BAR;SYST:ERR:COUN?", "2", {-113, -113}}));

// Message syntax: an empty or blank message gives neither a reply nor an error, and a trailing
// ';', spaces or CR are accepted. An empty unit between ";;" is a -102, but the units around it
// still run. A ';' inside quotes does not split the message. A NUL, control or non-ASCII byte
// refuses the whole message with -100, and then no reply is given.
INSTANTIATE_TEST_SUITE_P(
    Syntax, Messages,
    ::testing::Values(
        MessageCase{"", none, {}}, MessageCase{"   ", none, {}},
        MessageCase{"FREQ?;", "24000000000", {}}, MessageCase{"FREQ?; \r", "24000000000", {}},
        MessageCase{"FREQ? ; *IDN?", "24000000000;KLYX,KLYX_FS,FS0001,1.1.0", {}},
        MessageCase{";", none, {-102}}, MessageCase{"FREQ:", none, {-102}},
        MessageCase{":", none, {-102}}, MessageCase{"FREQ::CW?", none, {-102}},
        MessageCase{"FREQ?X", none, {-102}}, MessageCase{"FREQ,5GHZ", none, {-102}},
        MessageCase{"FREQ 1.2.3", none, {-102}}, MessageCase{"FREQ 5 GHz 6", none, {-102}},
        MessageCase{"FREQ 5GHZ,", none, {-102}}, MessageCase{"FREQ (5)", none, {-102}},
        MessageCase{"FREQ 'abc", none, {-102}},
        MessageCase{"FREQ 5GHZ;;FREQ?", "5000000000", {-102}},
        MessageCase{"FOO 'a;b';FREQ?", "24000000000", {-113}},
        MessageCase{std::string("FREQ?\0", 6), none, {-100}},
        MessageCase{"FREQ? \x01", none, {-100}}, MessageCase{"FREQ? \xC3\xA9", none, {-100}}));

// After a command, a header without a leading ':' is resolved under the previous header's parent
// node. For example, FREQ:STAR is followed by STOP, which becomes FREQ:STOP, and ':' returns to
// the root. That is why POW? after FREQ:STAR and VOLT after POW:LEV are undefined (-113). In "FREQ
// 3GHZ;FREQ 5GHZ" the first unit fails with -222 and the second still sets 5 GHz.
INSTANTIATE_TEST_SUITE_P(
    Compound, Messages,
    ::testing::Values(
        MessageCase{"FREQ:STAR 5 GHz;STOP 6 GHz;:FREQ:STAR?;STOP?", "5000000000;6000000000", {}},
        MessageCase{"SOUR:FREQ:CW 17 GHZ;CW?", "17000000000", {}},
        MessageCase{"SOUR:FREQ 5 GHZ;POW 0;POW?", "0", {}},
        MessageCase{"FREQ:STAR 5 GHz;POW?", none, {-113}},
        MessageCase{"FREQ:STAR 5 GHz;:POW MAX;:VOLT?", "0.9084", {}},
        MessageCase{"POW:LEV -10;VOLT 0.5", none, {-113}},
        MessageCase{"OUTP OFF;*IDN?;OUTP?", "KLYX,KLYX_FS,FS0001,1.1.0;0", {}},
        MessageCase{"FREQ 3GHZ;FREQ 5GHZ;FREQ?", "5000000000", {-222}}));

// Suffix units and multipliers are checked. MAHZ is taken as mega, so 4500 MAHZ is 4.5e9 Hz, and
// 4.5e6 kHz is also 4.5e9 Hz. POW with no unit is read as dBm and VOLT with no unit as volts. A
// unit that does not fit the quantity, and the bare exponent "5e", give -131.
INSTANTIATE_TEST_SUITE_P(
    Units, Messages,
    ::testing::Values(
        MessageCase{"FREQ 17GHz;FREQ?", "17000000000", {}},
        MessageCase{"FREQ 17e9 Hz;FREQ?", "17000000000", {}},
        MessageCase{"FREQ 17E+9;FREQ?", "17000000000", {}},
        MessageCase{"FREQ 1.5e1 GHZ;FREQ?", "15000000000", {}},
        MessageCase{"FREQ 4500 MHZ;FREQ?", "4500000000", {}},
        MessageCase{"FREQ 4500 MAHZ;FREQ?", "4500000000", {}},
        MessageCase{"FREQ 4.5e6 kHz;FREQ?", "4500000000", {}},
        MessageCase{"FREQ\t+.5e10;FREQ?", "5000000000", {}},
        MessageCase{"FREQ 5 dBm", none, {-131}}, MessageCase{"FREQ 5 GV", none, {-131}},
        MessageCase{"FREQ 5e", none, {-131}}, MessageCase{"POW -10 dBm;POW?", "-10", {}},
        MessageCase{"POW -10;POW?", "-10", {}}, MessageCase{"POW -3 V", none, {-131}},
        MessageCase{"POW -3 MDBM", none, {-131}}, MessageCase{"VOLT 500 mV;VOLT?", "0.5", {}},
        MessageCase{"VOLT 0.5;VOLT?", "0.5", {}},
        MessageCase{"VOLT:LEV:IMM:AMPL 600e-3 V;AMPL?", "0.6", {}},
        MessageCase{"VOLT 500 mA", none, {-131}}, MessageCase{"SWE:DWEL 10 ms;DWEL?", "0.01", {}},
        MessageCase{"SWE:DWEL 2500 us;DWEL?", "0.0025", {}},
        MessageCase{"SWE:DWEL 5 Hz", none, {-131}}, MessageCase{"SYNC:DIV 5 Hz", none, {-131}}));

// Parameter checks: a missing parameter is -109 and one too many is -108. A character value where
// a number belongs is -224, and a string or number where a character value belongs is -104. FREQ
// runs 4 to 32 GHz with DEF at 24 GHz, and VOLT runs 0.3153 to 0.9084. OUTP 2 is accepted as on.
// SYNC:DIV rounds 99.6 to 100 and runs 1 to 256. SWE:POIN runs 2 to 10001. A LIST:FREQ with one
// point out of range is refused whole, and the earlier list is kept.
INSTANTIATE_TEST_SUITE_P(
    Values, Messages,
    ::testing::Values(
        MessageCase{"FREQ", none, {-109}}, MessageCase{"FREQ 5GHZ,6GHZ", none, {-108}},
        MessageCase{"FREQ ON", none, {-224}}, MessageCase{"FREQ 'abc'", none, {-104}},
        MessageCase{"FREQ 3.99GHZ", none, {-222}}, MessageCase{"FREQ 32.01GHZ", none, {-222}},
        MessageCase{"FREQ -5GHZ", none, {-222}}, MessageCase{"FREQ 1e999", none, {-222}},
        MessageCase{"FREQ MAX;FREQ?", "32000000000", {}},
        MessageCase{"FREQ MINIMUM;FREQ?", "4000000000", {}},
        MessageCase{"FREQ 5GHZ;FREQ DEF;FREQ?", "24000000000", {}},
        MessageCase{"FREQ? MAX", "32000000000", {}}, MessageCase{"FREQ? FOO", none, {-224}},
        MessageCase{"FREQ? MAX,MIN", none, {-108}}, MessageCase{"POW 0 dBm", none, {-222}},
        MessageCase{"POW -15 dBm", none, {-222}}, MessageCase{"VOLT 0.9085", none, {-222}},
        MessageCase{"VOLT 0.3152", none, {-222}}, MessageCase{"VOLT MIN;VOLT?", "0.3153", {}},
        MessageCase{"VOLT? MAX", "0.9084", {}}, MessageCase{"POW MIN;VOLT?", "0.3153", {}},
        MessageCase{"OUTP OFF;OUTP?", "0", {}}, MessageCase{"OUTP:STAT 0;STAT 1;STAT?", "1", {}},
        MessageCase{"OUTP 0;OUTP 2;OUTP?", "1", {}}, MessageCase{"OUTP MAYBE", none, {-224}},
        MessageCase{"OUTP", none, {-109}}, MessageCase{"OUTP ON,OFF", none, {-108}},
        MessageCase{"OUTP? 1", none, {-108}}, MessageCase{"SYNC:DIV 256;DIV?", "256", {}},
        MessageCase{"SYNC:DIV 99.6;DIV?", "100", {}}, MessageCase{"SYNC:DIV MIN;DIV?", "1", {}},
        MessageCase{"SYNC:DIV 257", none, {-222}}, MessageCase{"SYNC:DIV 0", none, {-222}},
        MessageCase{"SYNC:FREQ?", "11811023.622", {}}, MessageCase{"PLL:LOCK?", "1", {}},
        MessageCase{"FREQ:MODE?", "CW", {}}, MessageCase{"FREQ:MODE SWEEP;MODE?", "SWE", {}},
        MessageCase{"FREQ:MODE LIST;MODE FIX;MODE?", "CW", {}},
        MessageCase{"FREQ:MODE FOO", none, {-224}}, MessageCase{"FREQ:MODE 1", none, {-104}},
        MessageCase{"SWE:GEN STEP;GEN?", "STEP", {}}, MessageCase{"SWE:GEN ANAL", none, {-224}},
        MessageCase{"SWE:MODE AUTO;MODE?", "AUTO", {}}, MessageCase{"SWE:MODE MAN", none, {-224}},
        MessageCase{"SWE:POIN 5;POIN?", "5", {}}, MessageCase{"SWE:POIN 1", none, {-222}},
        MessageCase{"SWE:POIN 10002", none, {-222}}, MessageCase{"SWE:DWEL 0", none, {-222}},
        MessageCase{"SWE:DWEL 1001", none, {-222}},
        MessageCase{"LIST:FREQ 5GHz, 6 GHz,7e9;FREQ?", "5000000000,6000000000,7000000000", {}},
        MessageCase{"LIST:FREQ 5GHz;:LIST:FREQ 6GHz,3GHz;FREQ?", "5000000000", {-222}},
        MessageCase{"LIST:FREQ", none, {-109}},
        MessageCase{"LIST:DWEL 0.01,20 ms;DWEL?", "0.01,0.02", {}},
        MessageCase{"INIT 1", none, {-108}}));

// IEEE 488.2 common commands. *SRE 255 reads back 191, which is 255 with bit 6 (value 64) cleared.
// After FOO, *ESR? shows 32 once and reading it clears it. An execution error shows 16. Here *STB?
// is 4 while the error queue is not empty, plus 32 when an enabled event is set, plus 64 when *SRE
// enables that summary, giving 100. *CLS empties the queue and the status but keeps the *ESE mask.
INSTANTIATE_TEST_SUITE_P(
    Common, Messages,
    ::testing::Values(MessageCase{"*ESE 36;*ESE?", "36", {}}, MessageCase{"*ESE 256", none, {-222}},
                      MessageCase{"*ESE", none, {-109}}, MessageCase{"*ESE? 1", none, {-108}},
                      MessageCase{"*SRE 255;*SRE?", "191", {}}, MessageCase{"*ESR?", "0", {}},
                      MessageCase{"FOO;*ESR?;*ESR?", "32;0", {-113}},
                      MessageCase{"FREQ 1;*ESR?", "16", {-222}}, MessageCase{"*STB?", "0", {}},
                      MessageCase{"FOO;*STB?", "4", {-113}},
                      MessageCase{"*ESE 32;FOO;*STB?", "36", {-113}},
                      MessageCase{"*SRE 32;*ESE 32;FOO;*STB?", "100", {-113}},
                      MessageCase{"*OPC;*ESR?", "1", {}}, MessageCase{"*OPC?", "1", {}},
                      MessageCase{"*WAI;*OPC?", "1", {}}, MessageCase{"*TST?", "0", {}},
                      MessageCase{"FOO;*ESE 32;*CLS;*STB?;SYST:ERR:COUN?;*ESE?", "0;0;32", {}},
                      MessageCase{"*RST 1", none, {-108}}, MessageCase{"*OPC? 1", none, {-108}}));

INSTANTIATE_TEST_SUITE_P(
    StatusRegisters, Messages,
    ::testing::Values(
        // Message available: a reply of this message already waits.
        MessageCase{"*IDN?;*STB?", "KLYX,KLYX_FS,FS0001,1.1.0;16", {}},
        MessageCase{"*STB?;*STB?", "0;16", {}},
        MessageCase{
            "STAT:OPER:ENAB?;PTR?;NTR?;:STAT:QUES:ENAB?;PTR?;NTR?", "0;32767;0;0;32767;0", {}},
        MessageCase{"STATUS:OPERATION:ENABLE 8;ENABLE?", "8", {}},
        MessageCase{"STAT:QUES:ENAB 65535;ENAB?", "32767", {}},  // bit 15 is always 0
        MessageCase{"STAT:OPER:PTR 0;NTR 8;PTR?;NTR?", "0;8", {}},
        MessageCase{
            "STAT:OPER:ENAB 8;PTR 0;NTR 8;:STAT:PRES;:STAT:OPER:ENAB?;PTR?;NTR?", "0;32767;0", {}},
        MessageCase{
            "STAT:OPER?;:STAT:OPER:EVEN?;COND?;:STAT:QUES?;:STAT:QUES:COND?", "0;0;0;0;0", {}},
        MessageCase{"STAT:OPER:ENAB 65536", none, {-222}},
        MessageCase{"STAT:QUES:ENAB -1", none, {-222}},
        MessageCase{"STAT:OPER:COND 1", none, {-113}},
        MessageCase{"STAT:OPER:EVEN? 1", none, {-108}}, MessageCase{"STAT:PRES?", none, {-113}}));

// Non-decimal numbers use the prefixes #H, #Q and #B, in either case. A digit outside the base, an
// unknown prefix, no digits at all, or a sign before '#' gives -102. A value that parses but is
// out of range, such as #H100 = 256 for *ESE, gives -222.
INSTANTIATE_TEST_SUITE_P(NonDecimalNumbers, Messages,
                         ::testing::Values(MessageCase{"*ESE #H20;*ESE?", "32", {}},
                                           MessageCase{"*ESE #hff;*ESE?", "255", {}},
                                           MessageCase{"*ESE #Q40;*ESE?", "32", {}},
                                           MessageCase{"*ESE #B100000;*ESE?", "32", {}},
                                           MessageCase{"STAT:OPER:ENAB #H7FFF;ENAB?", "32767", {}},
                                           MessageCase{"SYNC:DIV #B1000000;:SYNC:DIV?", "64", {}},
                                           MessageCase{"FREQ #H3B9ACA000;FREQ?", "16000000000", {}},
                                           MessageCase{"*ESE #H100", none, {-222}},
                                           MessageCase{"*ESE #B102", none, {-102}},
                                           MessageCase{"*ESE #Q8", none, {-102}},
                                           MessageCase{"*ESE #X10", none, {-102}},
                                           MessageCase{"*ESE #H", none, {-102}},
                                           MessageCase{"*ESE #H1G", none, {-102}},
                                           MessageCase{"*ESE -#H10", none, {-102}}));

TEST(StatusQuestionable, FrequencyFollowsTheLockAsReadAndPowerTheHold) {
    EngineFixture f;
    // 40 enables bits 5 (32) and 3 (8), both for the summary and for the negative transition
    // filter, so falling edges latch as well as the default rising ones.
    f.send("STAT:QUES:ENAB 40;NTR 40");
    // With the lock lost, the condition register shows bit 5. Because that bit is enabled, *STB?
    // reports the questionable summary (8).
    f.target.lockBit = false;
    EXPECT_EQ(f.ask("STAT:QUES:COND?"), "32");  // read from the PLL now
    EXPECT_EQ(f.ask("*STB?"), "8");             // enabled event: questionable summary
    f.target.lockBit = true;
    EXPECT_EQ(f.ask("PLL:LOCK?;:STAT:QUES:COND?"), "1;0");
    // The first event read returns the latched edge and clears it. The second read is 0, and *STB?
    // then shows only the pending reply bit (16).
    EXPECT_EQ(f.ask("STAT:QUES?"), "32");  // locked again: the falling edge, latched too
    EXPECT_EQ(f.ask("STAT:QUES?;*STB?"), "0;16");

    // Power out of reach sets bit 3, and the default positive filter latches it in the event
    // register. *CLS clears the event once the condition has gone away.
    f.target.powerOutOfReach = true;
    EXPECT_EQ(f.ask("STAT:QUES:COND?;EVEN?"), "8;8");
    f.target.powerOutOfReach = false;
    f.send("*CLS");
    EXPECT_EQ(f.ask("STAT:QUES:COND?;EVEN?"), "0;0");
    EXPECT_EQ(f.errors(), std::vector<int>{});
}

TEST(Power, APowerIsHeldAndAnAmplitudeIsNot) {
    EngineFixture f;
    // Only the accepted POW settings are recorded as held powers. VOLT sets an amplitude and
    // records none, and POW 40 fails with -222.
    f.send("FREQ 4GHZ;:POW -5 DBM;:VOLT 0.5;:POW 1;:POW 40");
    EXPECT_EQ(f.target.heldPowers,
              (std::vector<double>{-5.0, 1.0}));  // the refused 40 holds nothing
    EXPECT_EQ(f.errors(), std::vector<int>{-222});
}

TEST(MessageLimits, OverlongMessageIsRefusedWhole) {
    EngineFixture f;
    // This message is exactly MAX_MESSAGE_BYTES long ("FREQ 5GHZ" is 9 bytes plus the padding) and
    // is accepted. The next one is 9 bytes over the limit, is refused with -223, and nothing in it
    // runs, so hz stays 5e9.
    const std::string longest = "FREQ 5GHZ" + std::string(scpi::MAX_MESSAGE_BYTES - 9, ' ');
    EXPECT_TRUE(f.send(longest).empty());
    EXPECT_EQ(f.errors(), std::vector<int>{});
    EXPECT_EQ(f.target.hz, 5e9);

    EXPECT_TRUE(f.send("FREQ 6GHZ" + std::string(scpi::MAX_MESSAGE_BYTES, ' ')).empty());
    EXPECT_EQ(f.errors(), std::vector<int>{-223});
    EXPECT_EQ(f.target.hz, 5e9);
}

TEST(MessageLimits, ListLongerThanTheInstrumentHoldsIsTooMuchData) {
    EngineFixture f;
    // The list holds exactly MAX_LIST_POINTS values: the first point plus MAX_LIST_POINTS-1
    // appended ones.
    std::string most = "LIST:FREQ 5e9";
    for (std::size_t i = 1; i < scpi::MAX_LIST_POINTS; ++i) most += ",5e9";
    EXPECT_TRUE(f.send(most).empty());
    EXPECT_EQ(f.errors(), std::vector<int>{});
    // One point too many refuses only that LIST:FREQ with -223. The LIST:FREQ 7e9 after it in the
    // same message still runs.
    EXPECT_TRUE(f.send(most + ",6e9;:LIST:FREQ 7e9").empty());
    EXPECT_EQ(f.errors(), std::vector<int>{-223});
    EXPECT_EQ(f.ask("LIST:FREQ?"), "7000000000");
}

// A line of list queries after the longest list would make gigabytes of reply: the
// answers stop at the bound with one -225, and the next message is answered in full.
TEST(MessageLimits, RepliesOfOneMessageAreBounded) {
    EngineFixture f;
    std::string most = "LIST:FREQ 5e9";
    for (std::size_t i = 1; i < scpi::MAX_LIST_POINTS; ++i) most += ",5e9";
    f.send(most);
    // This is the answer for a full list, used below to predict how many such answers fit in one
    // reply.
    const std::string list = f.ask("LIST:FREQ?");
    // The queries stop 32 bytes short of the message limit, which leaves room for the ";:FREQ
    // 6GHZ" appended below so that the message itself is not refused as too long.
    std::string queries = "LIST:FREQ?";
    while (queries.size() + 32 < scpi::MAX_MESSAGE_BYTES) queries += ";:LIST:FREQ?";
    const std::vector<std::string> replies = f.send(queries + ";:FREQ 6GHZ");
    // As many whole answers as the bound holds, and nothing after them.
    std::string fit = list;
    while (fit.size() + 1 + list.size() + 1 <= scpi::MAX_REPLY_BYTES) fit += ";" + list;
    // fit keeps adding ";" plus another answer only while that still leaves at least one byte of
    // MAX_REPLY_BYTES unused. The engine is expected to stop at the same whole answer, with no cut
    // answer after it.
    EXPECT_EQ(replies, std::vector<std::string>{fit});
    EXPECT_EQ(f.errors(), std::vector<int>{-225});
    EXPECT_EQ(f.target.hz, 6e9);  // commands past the bound still run
    EXPECT_EQ(f.ask("LIST:FREQ?;*IDN?"), list + ";KLYX,KLYX_FS,FS0001,1.1.0");
}

// A failure inside one message (memory ran out in the instrument's code) ends that
// message with an error for its client; the engine goes on serving.
TEST(Failures, AMessageThatThrowsEndsWithAnErrorAndTheEngineGoesOn) {
    // A target whose frequency setting runs the case's fail function, so the throw happens inside
    // a command that is partway through a message.
    struct ThrowingTarget : FakeTarget {
        std::function<void()> fail;
        bool setFrequency(double) override {
            fail();
            return true;
        }
    };
    // A std::bad_alloc is expected to surface as -225 and any other exception as -300.
    const struct {
        std::function<void()> fail;
        int error;
    } cases[] = {{[] { throw std::bad_alloc(); }, -225},
                 {[] { throw std::runtime_error("x"); }, -300}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        ThrowingTarget target;
        target.fail = c.fail;
        scpi::Engine engine{target};
        const scpi::ClientId id = engine.connect();
        // The *IDN? answer made before the throw is dropped, and *OPC? after it never runs, so
        // this message returns no reply at all.
        EXPECT_TRUE(engine.handle(id, "*IDN?;:FREQ 5GHZ;*OPC?", 0.0).empty());
        // The queue holds exactly the one error, the second read finds it empty, and *IDN? is
        // answered, which shows that the same engine and client go on working.
        const std::vector<scpi::Reply> r = engine.handle(id, "SYST:ERR?;:SYST:ERR?;*IDN?", 0.0);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].text, std::to_string(c.error) + ",\"" +
                                 scpi::errorText(scpi::Error(c.error)) +
                                 "\";0,\"No error\";KLYX,KLYX_FS,FS0001,1.1.0");
    }
}

TEST(ErrorQueue, OverflowKeepsTheOldestAndEndsWithQueueOverflow) {
    EngineFixture f;
    // FREQ 1 adds -222 first, and then 30 undefined headers follow. This is more than the queue
    // holds as long as CAPACITY is at most 31.
    std::string message = "FREQ 1";
    for (int i = 0; i < 30; ++i) message += ";FOO";
    f.send(message);
    // The count stays at CAPACITY: the oldest errors are kept and the last slot becomes -350
    // (queue overflow).
    EXPECT_EQ(f.ask("SYST:ERR:COUN?"), std::to_string(scpi::ErrorQueue::CAPACITY));
    std::vector<int> want(scpi::ErrorQueue::CAPACITY, -113);
    want.front() = -222;
    want.back() = -350;
    EXPECT_EQ(f.errors(), want);
    // f.errors() has emptied the queue, so nothing is left to read.
    EXPECT_EQ(f.ask("SYST:ERR?"), "0,\"No error\"");
}

TEST(Status, EachClientHasItsOwnErrorsAndRegisters) {
    EngineFixture f;
    const scpi::ClientId other = f.engine.connect();
    // These errors and the *ESE mask belong only to the fixture's own client. The other client's
    // *STB? stays 0 and its queue stays empty, while this client reads 36 (4 + 32).
    f.send("FOO;*ESE 32");
    EXPECT_EQ(f.ask("*STB?", other), "0");
    EXPECT_EQ(f.errors(other), std::vector<int>{});
    EXPECT_EQ(f.ask("*STB?"), "36");
    // The instrument itself is shared.
    f.send("FREQ 7GHZ", other);
    EXPECT_EQ(f.ask("FREQ?"), "7000000000");
}

TEST(Identity, InstrumentStringsCannotBreakTheReply) {
    EngineFixture f;
    // In the identity fields, ',', ';', newline and DEL are each replaced by '_' so that the
    // reply's field and unit separators stay intact. An empty serial number is reported as "0".
    f.target.id = {"KLYX", "KLYX_FS", "A,B;C\nD\x7f", "1.1.0"};
    EXPECT_EQ(f.ask("*IDN?"), "KLYX,KLYX_FS,A_B_C_D_,1.1.0");
    f.target.id.serialNumber.clear();
    EXPECT_EQ(f.ask("*IDN?"), "KLYX,KLYX_FS,0,1.1.0");
    f.target.selfTestPasses = false;
    f.target.lockBit = false;
    // A failed self test makes *TST? return 1, and PLL:LOCK? reads the lock bit live.
    EXPECT_EQ(f.ask("*TST?;PLL:LOCK?"), "1;0");
    // Once the target has a simulation state, the query returns it verbatim, embedded quotes
    // included.
    f.target.simState = R"({"output_ghz":24.0})";
    EXPECT_EQ(f.ask("DIAGNOSTIC:SIMULATION:STATE?"), f.target.simState);
}

TEST(SyncDivisor, QueryReportsTheDivisorTheDividerHolds) {
    EngineFixture f;
    // The fake divider holds a different value from the one requested (100 is requested and 102 is
    // read back). The query reports what the divider holds, not the request.
    f.target.divisorStep = 3;
    f.send("SYNC:DIV 100");
    EXPECT_EQ(f.target.divisors, std::vector<int>{100});
    EXPECT_EQ(f.ask("SYNC:DIV?"), "102");
}

TEST(Refusal, SettingTheInstrumentCannotTakeNowIsASettingsConflict) {
    EngineFixture f;
    // When the target refuses settings, each of the five units gives -221 and every value keeps
    // its start value: 24 GHz, 0.9 V, output on and divisor 127.
    f.target.refuseSettings = true;
    f.send("FREQ 5GHZ;:POW -10;:VOLT 0.5;:OUTP OFF;:SYNC:DIV 3");
    EXPECT_EQ(f.errors(), (std::vector<int>{-221, -221, -221, -221, -221}));
    EXPECT_EQ(f.ask("FREQ?;:VOLT?;:OUTP?;:SYNC:DIV?"), "24000000000;0.9;1;127");
    // A sweep whose point is refused ends there.
    f.send("FREQ:STAR 4GHZ;STOP 8GHZ;MODE SWE;:INIT");
    // An infinite nextDue means no sweep step is scheduled once its first point is refused, so
    // *OPC? finds nothing pending.
    EXPECT_TRUE(std::isinf(f.engine.nextDue()));
    EXPECT_EQ(f.ask("*OPC?"), "1");
}

TEST(Power, AnyAnswerSentBackLeavesTheSettingAlone) {
    EngineFixture f;
    // Every frequency is combined with every VOLT setting. The dBm text that POW? returns, sent
    // back through POW, must leave the millivolt setting bit-for-bit unchanged. For keyword
    // settings, POW? with that keyword must give the same text.
    for (const char* frequency : {"4GHZ", "17.3GHZ", "24GHZ", "32GHZ"}) {
        f.send(std::string("FREQ ") + frequency);
        for (const char* setting : {"MIN", "MAX", "DEF", "0.6123"}) {
            f.send(std::string("VOLT ") + setting);
            const float mv = f.target.mv;
            const std::string dbm = f.ask("POW?");
            f.send("POW " + dbm);
            EXPECT_EQ(f.target.mv, mv) << frequency << " " << setting << " " << dbm;
            if (std::isalpha(static_cast<unsigned char>(setting[0]))) {
                EXPECT_EQ(f.ask(std::string("POW? ") + setting), dbm)
                    << frequency << " " << setting;
            }
        }
    }
    EXPECT_EQ(f.errors(), std::vector<int>{});
    EXPECT_EQ(f.target.outsideLimits, 0);
}

TEST(Power, FollowsTheMoreFeaturesFormulaAtThePresentFrequency) {
    EngineFixture f;
    // 900 mV at 24 GHz: 348.70 mVpp at the output, 123.27 mV RMS into 50 ohm.
    EXPECT_NEAR(std::stod(f.ask("POW?")), -5.172982, 1e-6);
    f.send("FREQ 4GHZ");
    EXPECT_NEAR(std::stod(f.ask("POW? MAX")), 3.140934, 1e-6);
    // Out of reach at 24 GHz, in reach at 4 GHz; a refusal leaves the setting alone.
    f.send("FREQ 24GHZ;POW 0");
    EXPECT_EQ(f.errors(), std::vector<int>{-222});
    EXPECT_EQ(f.target.mv, 900.0f);
    // 0 dBm is 223.6 mV RMS, 632.55 mVpp at the output, 632.75 mV of setting at 4 GHz.
    f.send("FREQ 4GHZ;POW 0");
    EXPECT_EQ(f.errors(), std::vector<int>{});
    EXPECT_NEAR(f.target.mv, 632.7475, 1e-3);
}

// Unplugged, a command that would go to the instrument (or a query read from it)
// is refused before its parameters are looked at; what the sweep and the panels
// hold still answers and takes settings.
TEST(Unplugged, InstrumentCommandsAreRefusedFirstTheRestStillWork) {
    // Each command that would reach the instrument gives -241 even when its parameters are missing
    // or wrong. INIT:CONT without a parameter still gives -109, because the sweep holds that
    // setting and does not send it to the instrument. The last three messages only read or set
    // held values and are answered.
    const MessageCase cases[] = {
        {"FREQ", none, {-241}},
        {"FREQ 1 GHZ", none, {-241}},
        {"POW ON", none, {-241}},
        {"VOLT", none, {-241}},
        {"OUTP 2 V", none, {-241}},
        {"SYNC:DIV", none, {-241}},
        {"INIT 1", none, {-241}},
        {"*TRG", none, {-241}},
        {"PLL:LOCK? 1", none, {-241}},
        {"INIT:CONT ON", none, {-241}},
        {"INIT:CONT", none, {-109}},
        {"*RST", none, {-241}},
        {"FREQ?;VOLT?;OUTP?;SYNC:DIV?;:FREQ? MAX", "24000000000;0.9;1;127;32000000000", {}},
        {"FREQ:STAR 5 GHZ;STAR?;:SWE:POIN 3;POIN?;:INIT:CONT OFF;:ABOR", "5000000000;3", {}},
        {"FREQ:MODE SWE;MODE?;:STAT:OPER:ENAB 8;ENAB?", "SWE;8", {}},
    };
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.message);
        EngineFixture f;
        f.target.attached = false;
        const std::vector<std::string> replies = f.send(c.message);
        EXPECT_EQ(replies,
                  c.reply ? std::vector<std::string>{*c.reply} : std::vector<std::string>{});
        EXPECT_EQ(f.errors(), c.errors);
        // Nothing reaches the instrument: no frequency, amplitude or divisor is recorded.
        EXPECT_TRUE(f.target.frequencies.empty() && f.target.amplitudes.empty() &&
                    f.target.divisors.empty());
    }
}

TEST(Reset, RestoresTheDocumentedStartValues) {
    EngineFixture f;
    // Every setting is moved away from its start value first. The ASSERT stops the test if any of
    // them was refused, since a refused setting would make the reset check meaningless.
    f.send(
        "FREQ 5GHZ;:VOLT 0.5;:OUTP OFF;:SYNC:DIV 3;:FREQ:STAR 5GHZ;:SWE:POIN 3;DWEL 1;"
        ":LIST:FREQ 5GHZ;:INIT:CONT ON;:FREQ:MODE LIST;*ESE 32");
    ASSERT_EQ(f.errors(), std::vector<int>{});
    f.send("*RST");
    EXPECT_EQ(f.target.hz, 24e9);
    EXPECT_EQ(f.target.mv, 900.0f);
    EXPECT_EQ(f.target.loadedDivisor, 127);
    EXPECT_FALSE(f.target.on);  // a reset leaves the output off
    // *RST brings the mode, sweep and list values back to their start values and leaves the list
    // empty (the empty field between ";;"), but it keeps the *ESE mask at 32.
    EXPECT_EQ(f.ask("FREQ:MODE?;STAR?;:SWE:POIN?;DWEL?;:INIT:CONT?;:LIST:FREQ?;*ESE?"),
              "CW;4000000000;11;0.01;0;;32");
}

}  // namespace
