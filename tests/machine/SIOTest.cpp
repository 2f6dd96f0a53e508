/*
 * Drives two C8251 USARTs over an IOBus, as the guest and the tape would, and checks status, data,
 * interrupts and tape output. The first USART takes bytes from the tape through a pseudo port and
 * signals an interrupt port; the second has neither connection. Both send to one FakeTape, while a
 * SignalRecorder logs their writes to the interrupt and tape request ports in order. After a reset
 * the control port expects a mode byte, then two sync characters if the mode is synchronous, and
 * then commands, so tests must write it in that order. Internal settings are read out of the saved
 * state block.
 */
#include "machine/SIO.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "framework/IOBus.h"

namespace {

using PC8801::C8251;

// These numbers lie above 0xFF, outside the range of an 8-bit guest port; devices use them to
// signal each other.
constexpr uint32_t kIntRequest0 = 0x100;
constexpr uint32_t kSystemReset = 0x108;
constexpr uint32_t kTapeToSIO = 0x10E;
constexpr uint32_t kTapeRequest = 0x10F;

const PortBinding kSIOBinding[] = {
    {kSystemReset, BindOut, C8251::OutReset},    {0x20, BindOut, C8251::OutWriteData},
    {0x21, BindOut, C8251::OutWriteControl},     {kTapeToSIO, BindOut, C8251::OutReceiveByte},
    {0x20, BindIn, C8251::InReadData},           {0x21, BindIn, C8251::InReadStatus},
    {0, BindEnd, 0},
};
// There is no entry for kTapeToSIO, so bytes from the tape do not reach this USART over the bus.
const PortBinding kSIOMBinding[] = {
    {kSystemReset, BindOut, C8251::OutReset},    {0xC2, BindOut, C8251::OutWriteData},
    {0xC3, BindOut, C8251::OutWriteControl},     {0xC2, BindIn, C8251::InReadData},
    {0xC3, BindIn, C8251::InReadStatus},         {0, BindEnd, 0},
};

// Records what the USART signals on the pseudo ports it drives.
class SignalRecorder final : public Device {
 public:
  SignalRecorder() : Device(0) {}
  const PortTables* GetPortTables() const override { return &kTables; }
  std::vector<std::pair<uint32_t, uint32_t>> writes;

 private:
  // Both signals are bound to this one function, so the port number is stored to tell them apart.
  static void Record(IDevice* dev, uint32_t port, uint32_t data) {
    static_cast<SignalRecorder*>(dev)->writes.push_back({port, data});
  }
  static constexpr OutFunction kOut[] = {&Record};
  static constexpr PortTables kTables = {nullptr, kOut};
};

const PortBinding kRecorderBinding[] = {
    {kIntRequest0, BindOut, 0}, {kTapeRequest, BindOut, 0}, {0, BindEnd, 0},
};

// The USART calls back through a plain function pointer and an untyped pointer, hence the static
// function and the cast. Sharing one tape between both USARTs makes the order of their output
// visible.
struct FakeTape {
  std::vector<uint8_t> written;
  static void WriteByte(void* tape, uint8_t data) {
    static_cast<FakeTape*>(tape)->written.push_back(data);
  }
};

struct Settings {
  int32_t clock, speed, dataBits, stopBits, data, state, parity;
};

int32_t Int32At(const uint8_t* p) {
  // Copied rather than cast, because a position in a byte block need not be aligned for an
  // int32_t.
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Reads the settings from their offsets in the saved block, so a change to the state layout must
// be followed here. The four bytes at offset 20 are passed over.
Settings SettingsOf(C8251& sio) {
  uint8_t block[C8251::kStateSize] = {};
  EXPECT_TRUE(sio.StoreState(block));
  return {Int32At(block + 4),  Int32At(block + 8),  Int32At(block + 12), Int32At(block + 16),
          Int32At(block + 24), Int32At(block + 28), Int32At(block + 32)};
}

class SIOTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Ports 0 to 0x110, enough for the highest one used here, 0x10F.
    ASSERT_TRUE(bus.Init(0x111, nullptr));
    ASSERT_TRUE(sio.Init(&bus, kIntRequest0, kTapeRequest));
    ASSERT_TRUE(siom.Init(&bus, C8251::kNoPort, kTapeRequest));
    ASSERT_TRUE(bus.Connect(&sio, kSIOBinding));
    ASSERT_TRUE(bus.Connect(&siom, kSIOMBinding));
    ASSERT_TRUE(bus.Connect(&signals, kRecorderBinding));
    // Puts both USARTs in the state that waits for a mode byte, which Program relies on.
    bus.Out(kSystemReset, 0);
  }
  // Asynchronous x16, 8 bits, no parity, then the given command.
  void Program(uint8_t command) {
    bus.Out(0x21, 0x4E);
    bus.Out(0x21, command);
  }
  using Writes = std::vector<std::pair<uint32_t, uint32_t>>;

  IOBus bus;
  FakeTape tape;
  C8251 sio{DeviceID("SIO "), &tape, &FakeTape::WriteByte};
  C8251 siom{DeviceID("SIOM"), &tape, &FakeTape::WriteByte};
  SignalRecorder signals;
};

TEST_F(SIOTest, ModeByteSetsFramingAndSpeed) {
  struct Case {
    const char* what;
    uint8_t mode;
    int32_t state, speed, dataBits, stopBits, parity;
  };
  // The low two bits select the divisor of the 76800 clock, or synchronous mode when zero: 4Eh
  // ends in 10, x16, which gives 4800. The next two give 5 to 8 data bits, then come parity enable
  // and even parity. stopBits holds the raw top two bits, so two stop bits appear as 3.
  const Case cases[] = {
      {"4Eh: x16, 8 bits, no parity, 1 stop", 0x4E, 1, 4800, 8, 1, 'N'},
      {"FDh: x1, 8 bits, even, 2 stop", 0xFD, 1, 76800, 8, 3, 'E'},
      {"13h: x64, 5 bits, odd", 0x13, 1, 1200, 5, 0, 'O'},
      {"88h: synchronous, 7 bits", 0x88, 2, 0, 0, 0, 'N'},
      {"38h: synchronous, even parity", 0x38, 2, 0, 0, 0, 'E'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new USART for each case, because once a mode is set the next control byte is no longer
    // taken as a mode.
    C8251 fresh(DeviceID("SIO "), &tape, &FakeTape::WriteByte);
    C8251::Reset(&fresh, kSystemReset, 0);
    C8251::WriteControl(&fresh, 0x21, c.mode);
    const Settings s = SettingsOf(fresh);
    EXPECT_EQ(s.state, c.state);
    EXPECT_EQ(s.speed, c.speed);
    EXPECT_EQ(s.dataBits, c.dataBits);
    EXPECT_EQ(s.stopBits, c.stopBits);
    EXPECT_EQ(s.parity, c.parity);
    EXPECT_EQ(s.clock, 76800);
  }
}

TEST_F(SIOTest, SynchronousModeTakesTwoSyncCharactersBeforeCommands) {
  bus.Out(0x21, 0x00);  // synchronous
  bus.Out(0x21, 0x04);  // first sync character, not a command
  // The value 0x04 would switch the receiver on if it were taken as a command, and this byte would
  // then set RxRDY.
  bus.Out(kTapeToSIO, 0x11);
  bus.Out(0x21, 0x04);  // second sync character
  bus.Out(kTapeToSIO, 0x22);
  EXPECT_EQ(bus.In(0x21), 0x05u) << "receiver still off";
  bus.Out(0x21, 0x04);  // command: receiver on
  EXPECT_EQ(SettingsOf(sio).state, 4);
  bus.Out(kTapeToSIO, 0x33);
  EXPECT_EQ(bus.In(0x21), 0x07u);
  EXPECT_EQ(bus.In(0x20), 0x33u);
}

TEST_F(SIOTest, InternalResetReturnsToTheModeByteAndKeepsTheEnables) {
  Program(0x05);  // receiver and transmitter on
  // 0x40 carries neither enable bit, yet both enables stay on: the reset bit keeps the rest of the
  // command from being applied.
  bus.Out(0x21, 0x40);
  EXPECT_EQ(SettingsOf(sio).state, 0);
  bus.Out(kTapeToSIO, 0x5A);
  EXPECT_EQ(bus.In(0x20), 0x5Au) << "receiver still enabled";
  bus.Out(0x20, 0x77);
  EXPECT_EQ(tape.written, std::vector<uint8_t>{0x77}) << "transmitter still enabled";
  bus.Out(0x21, 0x00);  // now taken as a mode byte: synchronous
  EXPECT_EQ(SettingsOf(sio).state, 2);
}

TEST_F(SIOTest, ReceivedBytesSetRxReadyAndOverrun) {
  EXPECT_EQ(bus.In(0x21), 0x05u) << "TxRDY and TxE after reset";
  Program(0x04);
  bus.Out(kTapeToSIO, 0x41);
  EXPECT_EQ(bus.In(0x21), 0x07u);
  EXPECT_EQ(signals.writes, (Writes{{kIntRequest0, 1}}));
  bus.Out(kTapeToSIO, 0x42);
  EXPECT_EQ(bus.In(0x21), 0x17u) << "second byte without a read: overrun";
  EXPECT_EQ(bus.In(0x20), 0x42u) << "the second byte overwrote the first";
  EXPECT_EQ(bus.In(0x21), 0x15u) << "read clears RxRDY, not the overrun";
  // A command replaces the enables as well, so 0x10 alone would clear the error but switch the
  // receiver off.
  bus.Out(0x21, 0x14);  // error reset, receiver on
  EXPECT_EQ(bus.In(0x21), 0x05u);
  // The overrunning byte raised its own interrupt, and the single read made a single request to
  // the tape.
  EXPECT_EQ(signals.writes, (Writes{{kIntRequest0, 1}, {kIntRequest0, 1}, {kTapeRequest, 0}}));
}

TEST_F(SIOTest, ReadingWithoutAWaitingByteAsksTheTapeForNothing) {
  Program(0x04);
  bus.Out(kTapeToSIO, 0x99);
  EXPECT_EQ(bus.In(0x20), 0x99u);
  // Drops the interrupt and the request of the first read, so that the list shows what the second
  // read does.
  signals.writes.clear();
  EXPECT_EQ(bus.In(0x20), 0x99u) << "the old byte again";
  EXPECT_TRUE(signals.writes.empty());
  EXPECT_EQ(bus.In(0x21), 0x05u);
}

TEST_F(SIOTest, DisabledReceiverDropsBytesWithoutAnInterrupt) {
  Program(0x01);  // transmitter only
  bus.Out(kTapeToSIO, 0x12);
  EXPECT_EQ(bus.In(0x21), 0x05u);
  EXPECT_EQ(bus.In(0x20), 0x00u) << "no byte was taken";
  EXPECT_TRUE(signals.writes.empty());
  bus.Out(0x21, 0x04);
  bus.Out(kTapeToSIO, 0x34);
  // Switching the receiver off stops new bytes but leaves the waiting one readable.
  bus.Out(0x21, 0x00);  // receiver off again with a byte waiting
  bus.Out(kTapeToSIO, 0x56);
  EXPECT_EQ(bus.In(0x21), 0x07u) << "no overrun from a dropped byte";
  EXPECT_EQ(bus.In(0x20), 0x34u);
}

TEST_F(SIOTest, BothTransmittersWriteToTheTapeOnlyWhenEnabled) {
  // Bytes written while a transmitter is off are lost, not held back: they are also absent from
  // the list at the end.
  bus.Out(0x20, 0x01);
  bus.Out(0xC2, 0x02);
  EXPECT_TRUE(tape.written.empty());
  Program(0x01);
  bus.Out(0xC3, 0x4E);
  bus.Out(0xC3, 0x01);
  bus.Out(0x20, 0x10);
  bus.Out(0xC2, 0x20);
  EXPECT_EQ(tape.written, (std::vector<uint8_t>{0x10, 0x20}));
  EXPECT_EQ(bus.In(0xC3), 0x05u) << "the transmitter is always ready";
}

TEST_F(SIOTest, ReceiverWithoutAReadyPortRaisesNoInterrupt) {
  bus.Out(0xC3, 0x4E);
  bus.Out(0xC3, 0x04);
  // Called directly, since this USART has no tape port on the bus.
  C8251::ReceiveByte(&siom, kTapeToSIO, 0x66);
  EXPECT_EQ(bus.In(0xC3), 0x07u);
  EXPECT_TRUE(signals.writes.empty());
  EXPECT_EQ(bus.In(0xC2), 0x66u);
  EXPECT_EQ(signals.writes, (Writes{{kTapeRequest, 0}}));
}

TEST_F(SIOTest, ResetRestoresStatusAndAsksForAModeByte) {
  Program(0x04);
  bus.Out(kTapeToSIO, 1);
  bus.Out(kTapeToSIO, 2);
  // The status is 0x17 at this point, with a byte waiting and an overrun; the reset must clear
  // both.
  bus.Out(kSystemReset, 0);
  EXPECT_EQ(bus.In(0x21), 0x05u);
  EXPECT_EQ(SettingsOf(sio).state, 0);
  bus.Out(kTapeToSIO, 3);
  EXPECT_EQ(bus.In(0x20), 3u) << "the enables survive the reset";
}

TEST_F(SIOTest, StateRoundTripAndRefusedVersion) {
  bus.Out(0x21, 0x5B);  // x64, 7 bits, odd, 1 stop
  bus.Out(0x21, 0x04);
  bus.Out(kTapeToSIO, 0xC5);
  // Both blocks start zeroed, so a byte that StoreState does not write cannot upset the
  // comparison.
  uint8_t saved[C8251::kStateSize] = {};
  ASSERT_TRUE(sio.StoreState(saved));
  EXPECT_EQ(saved[0], C8251::kStateVersion);

  C8251 restored(DeviceID("SIO "), &tape, &FakeTape::WriteByte);
  ASSERT_TRUE(restored.RestoreState(saved));
  uint8_t again[C8251::kStateSize] = {};
  ASSERT_TRUE(restored.StoreState(again));
  EXPECT_EQ(0, std::memcmp(saved, again, sizeof saved));
  EXPECT_EQ(SettingsOf(restored).parity, 'O');
  // The received byte is part of the state and can still be read after the restore.
  EXPECT_EQ(C8251::ReadData(&restored, 0x20), 0xC5u);

  uint8_t refused[C8251::kStateSize];
  std::memcpy(refused, saved, sizeof refused);
  // The version byte is made unacceptable and the state field at offset 28 is altered, so that a
  // restore which copied fields before checking the version would show.
  refused[0] = 0;
  refused[28] = 3;
  C8251 untouched(DeviceID("SIO "), &tape, &FakeTape::WriteByte);
  const Settings before = SettingsOf(untouched);
  EXPECT_FALSE(untouched.RestoreState(refused));
  EXPECT_EQ(SettingsOf(untouched).state, before.state);
  EXPECT_EQ(SettingsOf(untouched).parity, before.parity);
}

}  // namespace
