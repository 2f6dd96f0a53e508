// Boards on a host without their libraries (this test program has none beside it), and with a
// PCI library that lacks one of its exports (the "broken" build of this file).
#include <gtest/gtest.h>

#include "win/Piccolo.h"
#ifdef WITH_BROKEN_PCI_LIBRARY
#include "FakeBoards.h"
#endif

namespace {

#ifndef WITH_BROKEN_PCI_LIBRARY
TEST(BoardsAbsent, NoLibraryMeansNoBoard) {
  EXPECT_EQ(Piccolo::OpenLibrary("libpcidebug.so"), nullptr);
  EXPECT_EQ(Piccolo::Instance(), nullptr);
  EXPECT_EQ(Piccolo::Instance(), nullptr) << "asking again finds nothing either";
  Piccolo::Shutdown();
}
#else
TEST(BoardsAbsent, LibraryMissingAnExportIsNotUsed) {
  FakePci::Reset();
  FakePci::SetBoard(0x8121, 0xE0000000);
  EXPECT_EQ(Piccolo::Instance(), nullptr);
  EXPECT_TRUE(FakePci::Calls().empty()) << "nothing of the library was called";
}
#endif

}  // namespace
