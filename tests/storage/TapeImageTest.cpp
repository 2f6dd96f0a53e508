#include "storage/TapeImage.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <numeric>

#include "TestFiles.h"

using namespace testfiles;

namespace {

// A T88 file put together tag by tag.
struct T88 {
  Bytes bytes;

  T88() {
    const char text[] = "PC-8801 Tape Image(T88)";
    bytes.assign(text, text + 24);  // the text and its zero byte
  }
  T88& Tag(uint16_t id, const Bytes& body) {
    Put16(bytes, id);
    Put16(bytes, static_cast<uint32_t>(body.size()));
    Append(bytes, body);
    return *this;
  }
  T88& Span(uint16_t id, uint32_t start, uint32_t length) {
    Bytes body;
    Put32(body, start);
    Put32(body, length);
    return Tag(id, body);
  }
  T88& Data(uint32_t start, uint16_t info, const Bytes& data) {
    Bytes body;
    Put32(body, start);
    Put32(body, 16);
    Put16(body, static_cast<uint32_t>(data.size()));
    Put16(body, info);
    Append(body, data);
    return Tag(0x0101, body);
  }
  T88& Version() {
    Bytes body;
    Put16(body, 0x0100);
    return Tag(0x0001, body);
  }
  T88& End() { return Tag(0x0000, {}); }

  // A block as the writer lays it out: its first 16 bytes and the rest.
  T88& Block(uint16_t info, const Bytes& data) {
    size_t first = std::min<size_t>(data.size(), 16);
    Span(0x0102, 0, 60);
    Span(0x0103, 60, 120);
    Data(120, info, Bytes(data.begin(), data.begin() + first));
    Span(0x0103, 60, 120);
    return Data(180, info, Bytes(data.begin() + first, data.end()));
  }
  T88& Trailer() { return Span(0x0103, 180, 60).Span(0x0102, 180, 60).End(); }
};

// Block data with a name at bytes 10-15, padded with zero bytes.
Bytes NamedBlock(size_t length, const char* name, uint8_t seed = 1) {
  Bytes data(length);
  std::iota(data.begin(), data.end(), seed);
  std::string padded = std::string(name) + std::string(6, '\0');
  for (size_t i = 0; i < 6 && 10 + i < length; i++) data[10 + i] = static_cast<uint8_t>(padded[i]);
  return data;
}

std::vector<uint8_t> ReadAllBytes(TapeImage& tape, size_t n) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < n; i++) out.push_back(tape.ReadByte());
  return out;
}

class TapeImageTest : public ::testing::Test {
 protected:
  int64_t LoadBytes(const Bytes& file) {
    WriteAll(path, file);
    return tape.Load(path);
  }
  TempDir dir;
  std::string path = dir.File("tape.t88");
  TapeImage tape;
};

TEST_F(TapeImageTest, EmptyTapeHasOnlyTheEndName) {
  EXPECT_EQ(LoadBytes(T88().End().bytes), 0);
  EXPECT_EQ(tape.GetCount(), 0);
  EXPECT_EQ(tape.GetNames(), std::vector<std::string>{""});
  EXPECT_EQ(tape.GetCurrent(), 0);
  EXPECT_EQ(tape.GetPosition(), 0);
  EXPECT_FALSE(tape.HasData());
  EXPECT_EQ(tape.ReadByte(), 0);
}

TEST_F(TapeImageTest, MissingFileGivesATapeThatRecords) {
  EXPECT_EQ(tape.Load(dir.File("absent.t88")), 0);
  EXPECT_TRUE(tape.GetNames().empty());
  tape.Write(0x55, true);
  EXPECT_EQ(tape.GetCount(), 1);
  EXPECT_TRUE(tape.IsModified());
}

TEST_F(TapeImageTest, OneBlockIsReadByteByByte) {
  Bytes data = NamedBlock(100, "GAME01");
  EXPECT_EQ(LoadBytes(T88().Version().Block(0x1CC, data).Trailer().bytes), 100);
  EXPECT_EQ(tape.GetCount(), 1);
  EXPECT_EQ(tape.GetNames(), (std::vector<std::string>{"GAME01", ""}));
  EXPECT_EQ(tape.GetInfo(), 0x1CC);
  EXPECT_TRUE(tape.HasData());
  EXPECT_EQ(ReadAllBytes(tape, 100), data);
  EXPECT_EQ(tape.GetCurrent(), 1);
  EXPECT_FALSE(tape.HasData());
  EXPECT_EQ(tape.ReadByte(), 0);  // past the end: nothing, and the head stays at the end
  EXPECT_EQ(tape.GetCurrent(), 1);
}

// The third tag's block is never counted: the file is not read whole, so it is never written.
TEST_F(TapeImageTest, ThirdDataTagStartsANamedButUncountedBlock) {
  T88 f;
  f.Data(0, 0xCC, NamedBlock(16, "FIRST")).Data(0, 0xCC, Bytes(20, 1)).Data(0, 0xCC, NamedBlock(16, "HALF")).End();
  EXPECT_EQ(LoadBytes(f.bytes), 52);
  EXPECT_EQ(tape.GetCount(), 1);
  EXPECT_EQ(tape.GetNames(), (std::vector<std::string>{"FIRST", "HALF", ""}));
  EXPECT_TRUE(tape.IsWriteProtected());
}

TEST_F(TapeImageTest, NameEndsAtAZeroByteAndUnknownTagsAreSkipped) {
  Bytes data = NamedBlock(40, "AB");
  data[12] = 0;
  T88 f;
  f.Tag(0x7777, Bytes(5, 0xEE)).Span(0x0100, 0, 10).Block(0xCC, data).End();
  EXPECT_EQ(LoadBytes(f.bytes), 40);
  EXPECT_EQ(tape.GetNames(), (std::vector<std::string>{"AB", ""}));
}

TEST_F(TapeImageTest, SaveWritesTheCanonicalLayoutAndLoadsBackByteExact) {
  // Three blocks: an ordinary one, one under 16 bytes, one of exactly 16.
  std::vector<Bytes> blocks = {NamedBlock(100, "PROG"), NamedBlock(5, ""), NamedBlock(16, "DATA", 7)};
  std::vector<uint16_t> infos = {0x1CC, 0xCC, 0x1CC};
  T88 expected;
  expected.Version();
  for (size_t i = 0; i < blocks.size(); i++) expected.Block(infos[i], blocks[i]);
  expected.Trailer();

  ASSERT_EQ(LoadBytes(expected.bytes), 121);
  ASSERT_EQ(tape.GetCount(), 3);
  std::string copy = dir.File("copy.t88");
  ASSERT_TRUE(tape.Save(copy));
  EXPECT_EQ(ReadAll(copy), expected.bytes);

  TapeImage again;
  EXPECT_EQ(again.Load(copy), 121);
  EXPECT_EQ(again.GetNames(), (std::vector<std::string>{"PROG", "", "DATA", ""}));
  for (size_t i = 0; i < blocks.size(); i++) {
    EXPECT_EQ(again.GetInfo(), infos[i]) << i;
    EXPECT_EQ(ReadAllBytes(again, blocks[i].size()), blocks[i]) << i;
  }
}

TEST_F(TapeImageTest, RecordingAfterASaveStartsANewBlock) {
  tape.Load(path);  // no file yet
  for (int i = 0; i < 20; i++) tape.Write(static_cast<uint8_t>(i), !tape.IsRecording());
  ASSERT_TRUE(tape.Save(path));
  EXPECT_FALSE(tape.IsModified());
  EXPECT_EQ(tape.GetCurrent(), 1);
  EXPECT_EQ(tape.GetPosition(), 0);   // at the start of the block after the recording
  EXPECT_EQ(tape.SeekPrev(), 20);     // so going back passes exactly the recorded block
  EXPECT_EQ(tape.SeekNext(), 20);
  for (int i = 0; i < 3; i++) tape.Write(0xA0, !tape.IsRecording());
  ASSERT_TRUE(tape.Save(path));

  TapeImage back;
  EXPECT_EQ(back.Load(path), 23);
  EXPECT_EQ(back.GetCount(), 2);
  EXPECT_EQ(back.SeekNext(), 20);
  EXPECT_EQ(ReadAllBytes(back, 3), Bytes(3, 0xA0));
}

TEST_F(TapeImageTest, SeeksReturnTheBytesPassed) {
  T88 f;
  f.Block(0xCC, NamedBlock(100, "A")).Block(0xCC, NamedBlock(50, "B")).Block(0xCC, NamedBlock(30, "C")).End();
  ASSERT_EQ(LoadBytes(f.bytes), 180);
  ReadAllBytes(tape, 10);
  EXPECT_EQ(tape.SeekNext(), 90);  // from byte 10 of block 0
  EXPECT_EQ(tape.GetCurrent(), 1);
  EXPECT_EQ(tape.SeekNext(), 50);
  ReadAllBytes(tape, 10);
  EXPECT_EQ(tape.SeekPrev(), 60);  // byte 10 of block 2 back to the start of block 1 (50 bytes)
  EXPECT_EQ(tape.GetCurrent(), 1);
  EXPECT_EQ(tape.SeekPrev(), 100);
  EXPECT_EQ(tape.SeekPrev(), 0);  // at the first block nothing moves
  EXPECT_EQ(tape.GetCurrent(), 0);
  ReadAllBytes(tape, 4);
  EXPECT_EQ(tape.FinishBlock(), 96);
  tape.SeekNext();
  tape.SeekNext();
  EXPECT_EQ(tape.SeekNext(), 0);  // at the end
  EXPECT_EQ(tape.FinishBlock(), 0);
  EXPECT_EQ(tape.GetCurrent(), 3);
}

TEST_F(TapeImageTest, RecordingIsBoundedByBlockSizeAndBlockCount) {
  tape.Load(path);
  for (int i = 0; i < TapeImage::kMaxBlockSize + 1; i++) tape.Write(static_cast<uint8_t>(i), i == 0);
  EXPECT_EQ(tape.GetPosition(), TapeImage::kMaxBlockSize);  // the 32769th byte was dropped
  ASSERT_TRUE(tape.Save(path));
  TapeImage back;
  EXPECT_EQ(back.Load(path), TapeImage::kMaxBlockSize);

  // Move the head to the end of a full tape: no block is left to record into.
  TapeImage full;
  full.Load(path);
  for (int b = 0; b < TapeImage::kMaxBlocks; b++) {
    full.Write(static_cast<uint8_t>(b), true);
    full.SeekNext();
  }
  EXPECT_EQ(full.GetCount(), TapeImage::kMaxBlocks);
  EXPECT_EQ(full.GetCurrent(), TapeImage::kMaxBlocks);
  full.Write(0x11, true);
  full.SetInfo(0x1CC);
  EXPECT_EQ(full.GetCount(), TapeImage::kMaxBlocks);
  EXPECT_EQ(full.GetInfo(), 0);
}

TEST_F(TapeImageTest, FailedSaveKeepsTheOldFileTheRecordingAndTheHead) {
  T88 old;
  old.Block(0xCC, NamedBlock(30, "OLD")).End();
  WriteAll(path, old.bytes);
  tape.Load(path);
  tape.SeekNext();
  for (int i = 0; i < 2000; i++) tape.Write(static_cast<uint8_t>(i), !tape.IsRecording());
  {
    FileSizeLimit limit(512);
    int error = 0;
    EXPECT_FALSE(tape.Save(path, &error));
    EXPECT_EQ(error, EFBIG);
  }
  EXPECT_EQ(ReadAll(path), old.bytes);
  EXPECT_TRUE(tape.IsModified());
  EXPECT_EQ(tape.GetCurrent(), 1);   // the head stays on the block that was not saved
  EXPECT_FALSE(tape.IsRecording());  // recording again replaces that block
  EXPECT_TRUE(tape.Save(path));
  EXPECT_EQ(tape.GetCurrent(), 2);
  TapeImage back;
  EXPECT_EQ(back.Load(path), 30 + 2000);
}

TEST_F(TapeImageTest, SavesThatCannotBeDoneLeaveEverythingAsItWas) {
  // A tape file without write bits is not replaced, whoever runs the program.
  T88 old;
  old.Block(0xCC, NamedBlock(30, "OLD")).End();
  WriteAll(path, old.bytes);
  ::chmod(path.c_str(), 0444);
  tape.Load(path);
  tape.SeekNext();
  tape.Write(1, true);
  int error = 0;
  EXPECT_FALSE(tape.Save(path, &error));
  EXPECT_EQ(error, EACCES);
  EXPECT_EQ(ReadAll(path), old.bytes);
  EXPECT_EQ(tape.GetCurrent(), 1);
  EXPECT_TRUE(tape.IsModified());

  EXPECT_FALSE(tape.Save(dir.File("no/such/folder/tape.t88"), &error));
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(tape.GetCurrent(), 1);
}

// Damaged files are read up to the damage and never beyond their bytes, and the damage is named.
// Tags that stop short keep what came before them, write-protected; other damage refuses the file.
TEST_F(TapeImageTest, DamagedFilesAreReadUpToTheDamageAndNamed) {
  using Result = TapeImage::LoadResult;
  const Bytes good = NamedBlock(40, "GOOD");
  auto withGoodBlock = [&] { T88 f; f.Block(0xCC, good); return f; };
  struct Case {
    const char* what;
    Bytes file;
    Result result;
    int64_t total;
    int count;
    const char* problem;  // a part of the text that names the damage; null for a sound file
  };
  std::vector<Case> cases;
  {
    T88 f = withGoodBlock();
    f.Tag(0x0101, Bytes(11, 0));  // a data tag shorter than its fixed part
    cases.push_back({"short data tag", f.bytes, Result::Refused, 40, 1, "オフセット 132 のデータタグは 11 バイト"});
  }
  {
    T88 f = withGoodBlock();
    Bytes body;
    Put32(body, 0); Put32(body, 16); Put16(body, 500); Put16(body, 0xCC);
    Append(body, Bytes(20, 0));  // the size field claims 500 bytes, the body has 20
    f.Tag(0x0101, body);
    cases.push_back({"size above the tag length", f.bytes, Result::Refused, 40, 1, "500 バイトのデータ"});
  }
  {
    T88 f = withGoodBlock();
    f.Data(0, 0xCC, Bytes(16, 2)).Data(0, 0xCC, Bytes(32760, 3));  // 32776 bytes in one block
    cases.push_back({"block over 32768 bytes", f.bytes, Result::Refused, 56, 1, "ブロック 2 が 32768"});
  }
  {
    T88 f = withGoodBlock();
    f.Data(0, 0xCC, Bytes(16, 2));
    f.bytes.resize(f.bytes.size() - 5);  // the body is cut by the end of the file
    cases.push_back({"body cut short", f.bytes, Result::Partial, 40, 1,
                     "オフセット 132 のタグ 0101h の長さは 28 バイトですが、ファイルには 23 バイト"});
  }
  {
    T88 f = withGoodBlock();
    Put16(f.bytes, 0x0102);
    Put16(f.bytes, 0xF000);  // a length that claims far more than the file holds
    Append(f.bytes, Bytes(10, 0));
    cases.push_back({"length beyond the file", f.bytes, Result::Partial, 40, 1, "タグ 0102h の長さは 61440 バイト"});
  }
  {
    T88 f = withGoodBlock();
    Put16(f.bytes, 0x0101);  // a tag id with no length
    cases.push_back({"tag header cut short", f.bytes, Result::Partial, 40, 1, "オフセット 132 のタグがファイルの終わりで切れて"});
  }
  cases.push_back({"no end tag", withGoodBlock().bytes, Result::Partial, 40, 1,
                   "オフセット 132 でファイルが終わっていて、終わりのタグがありません。読めたのはその前の 1 ブロック"});
  {
    T88 f;  // the first block's second tag is cut: nothing whole is left
    f.Data(0, 0xCC, NamedBlock(16, "HALF")).Data(0, 0xCC, Bytes(30, 1));
    f.bytes.resize(f.bytes.size() - 10);
    cases.push_back({"first block cut", f.bytes, Result::Partial, 16, 0, "読めたのはその前の 0 ブロック"});
  }
  {
    T88 f = withGoodBlock();
    f.Data(0, 0xCC, NamedBlock(16, "LONE")).Trailer();  // a first half, then the end tag
    cases.push_back({"lone first half", f.bytes, Result::Partial, 56, 1,
                     "オフセット 132 のデータタグはブロック 2 の前半だけで、後半のタグがありません。読めたのはその前の 1 ブロック"});
  }
  auto blocks = [&](int n) {
    T88 f;
    for (int i = 0; i < n; i++) f.Block(0xCC, NamedBlock(20, "B", uint8_t(i)));
    return f;
  };
  {
    T88 f = blocks(300);
    f.Trailer();
    cases.push_back({"300 blocks", f.bytes, Result::Partial, 256 * 20, 256,
                     "テープには 256 ブロックまでしか入りません。その後ろの 44 ブロックは読み込んでいません。"});
  }
  {
    T88 f = blocks(257);
    f.Data(0, 0xCC, NamedBlock(16, "LONE")).Trailer();
    cases.push_back({"257 blocks and a lone first half", f.bytes, Result::Partial, 256 * 20, 256, "その後ろの 2 ブロック"});
  }
  cases.push_back({"256 blocks", blocks(256).Trailer().bytes, Result::Whole, 256 * 20, 256, nullptr});
  {
    T88 f = blocks(300);  // no end tag either
    cases.push_back({"300 blocks cut short", f.bytes, Result::Partial, 256 * 20, 256,
                     "終わりのタグがありません。テープには 256 ブロックまでしか入りません。その後ろの 44 ブロック"});
  }
  {
    T88 f = withGoodBlock();
    f.Tag(0x0102, Bytes(0x9000, 0x77));  // a long foreign tag is skipped whole
    f.Block(0xCC, good).End();
    cases.push_back({"tag longer than 0x7FFF", f.bytes, Result::Whole, 80, 2, nullptr});
  }
  {
    T88 f;
    f.Data(0, 0xCC, Bytes(3, 'x')).Data(0, 0xCC, Bytes(2, 'y')).End();  // a 5-byte block: no name bytes
    cases.push_back({"block shorter than its name", f.bytes, Result::Whole, 5, 1, nullptr});
  }
  cases.push_back({"header cut short", Bytes(10, 'P'), Result::Refused, 0, 0, "T88 テープイメージではありません"});
  cases.push_back({"empty file", Bytes(), Result::Refused, 0, 0, "ファイルが空です"});
  {
    Bytes noise(3000);
    uint32_t x = 12345;
    for (uint8_t& b : noise) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
    cases.push_back({"random bytes", noise, Result::Refused, -1, -1, "T88 テープイメージではありません"});
  }

  for (const Case& c : cases) {
    TapeImage t;
    WriteAll(path, c.file);
    const int64_t total = t.Load(path);
    EXPECT_EQ(t.GetLoadResult(), c.result) << c.what;
    EXPECT_EQ(t.IsWriteProtected(), c.result == Result::Partial) << c.what;
    if (c.total >= 0) {
      EXPECT_EQ(total, c.total) << c.what;
    }
    if (c.count >= 0) {
      EXPECT_EQ(t.GetCount(), c.count) << c.what;
    }
    if (c.problem) {
      EXPECT_NE(t.GetLoadProblem().find(c.problem), std::string::npos) << c.what << ": " << t.GetLoadProblem();
    } else {
      EXPECT_EQ(t.GetLoadProblem(), "") << c.what;
    }
    ASSERT_FALSE(t.GetNames().empty()) << c.what;
    EXPECT_EQ(t.GetNames().back(), "") << c.what;
    for (int64_t i = 0; i <= total; i++) t.ReadByte();
    EXPECT_FALSE(t.HasData()) << c.what;
  }
  TapeImage missing;
  missing.Load(dir.File("absent.t88"));
  EXPECT_EQ(missing.GetLoadResult(), Result::Whole);  // a new tape, not a damaged one
  EXPECT_EQ(missing.GetLoadProblem(), "");

  // A folder with a tape's name is said to be one.
  const std::string folder = dir.File("folder.t88");
  std::filesystem::create_directory(folder);
  TapeImage notAFile;
  EXPECT_EQ(notAFile.Load(folder), 0);
  EXPECT_EQ(notAFile.GetLoadResult(), Result::Refused);
  EXPECT_EQ(notAFile.GetLoadProblem(), "ファイルではなくフォルダです。");
}

// What was not read stays in the file: a tape read in part is never written back.
TEST_F(TapeImageTest, ATapeReadInPartIsNotSaved) {
  struct Case {
    const char* what;
    Bytes file;
    int64_t total;
    int current;  // after a recording at the end of the tape
  };
  std::vector<Case> cases;
  {
    T88 f;
    f.Block(0xCC, NamedBlock(40, "GOOD")).Block(0xCC, NamedBlock(50, "LOST"));
    f.bytes.resize(f.bytes.size() - 20);
    cases.push_back({"cut inside its second block", f.bytes, 40 + 16, 1});
  }
  {
    T88 f;
    f.Block(0xCC, NamedBlock(40, "GOOD")).Data(0, 0xCC, NamedBlock(16, "LONE")).Trailer();
    cases.push_back({"a lone first half", f.bytes, 40 + 16, 1});
  }
  {
    T88 f;
    for (int i = 0; i < 300; i++) f.Block(0xCC, NamedBlock(20, "B", uint8_t(i)));
    f.Trailer();
    cases.push_back({"300 blocks", f.bytes, 256 * 20, 255});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TapeImage t;
    WriteAll(path, c.file);
    ASSERT_EQ(t.Load(path), c.total);
    ASSERT_TRUE(t.IsWriteProtected());
    while (t.GetCurrent() < t.GetCount() - 1) t.SeekNext();
    if (t.GetCount() < TapeImage::kMaxBlocks) t.SeekNext();
    for (int i = 0; i < 10; i++) t.Write(uint8_t(i), !t.IsRecording());
    int error = 0;
    EXPECT_FALSE(t.Save(path, &error));
    EXPECT_EQ(error, EROFS);
    EXPECT_EQ(ReadAll(path), c.file);
    EXPECT_TRUE(t.IsModified());
    EXPECT_FALSE(t.IsRecording());  // the next recording starts its block anew
    EXPECT_EQ(t.GetCurrent(), c.current);
    EXPECT_FALSE(t.Save(dir.File("elsewhere.t88")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("elsewhere.t88")));
  }
}

// The count is the number of blocks: NewBlock adds one after the last, DropLast takes the last.
TEST_F(TapeImageTest, NewBlockAndDropLastWorkAtTheEndOfTheTape) {
  T88 f;
  f.Block(0xCC, NamedBlock(40, "A")).Block(0xCC, NamedBlock(30, "B")).End();
  ASSERT_EQ(LoadBytes(f.bytes), 70);
  ASSERT_TRUE(tape.NewBlock());
  EXPECT_EQ(tape.GetCount(), 3);
  EXPECT_EQ(tape.GetPosition(), -1);
  EXPECT_EQ(tape.ReadByte(), 0);  // no position: nothing is read, nothing moves
  EXPECT_EQ(tape.GetCurrent(), 0);
  EXPECT_EQ(tape.SeekNext(), 40);  // the blocks before are untouched
  EXPECT_EQ(tape.SeekNext(), 30);
  EXPECT_EQ(tape.SeekNext(), 0);   // the new block is empty
  EXPECT_EQ(tape.GetCurrent(), 3);
  tape.SeekPrev();
  tape.Write(0x77, false);  // recorded into the new block
  EXPECT_EQ(tape.GetCount(), 3);

  tape.DropLast();  // the head stood on the dropped block: it goes to the end
  EXPECT_EQ(tape.GetCount(), 2);
  EXPECT_EQ(tape.GetCurrent(), 2);
  EXPECT_EQ(tape.SeekPrev(), 30);

  tape.FreeBlockData(0);
  tape.SeekPrev();
  EXPECT_EQ(tape.SeekNext(), 0);
  EXPECT_EQ(tape.GetCount(), 2);

  TapeImage full;
  full.Load(dir.File("new.t88"));
  for (int i = 0; i < TapeImage::kMaxBlocks; i++) ASSERT_TRUE(full.NewBlock()) << i;
  EXPECT_FALSE(full.NewBlock());
  EXPECT_EQ(full.GetCount(), TapeImage::kMaxBlocks);
  for (int i = 0; i < TapeImage::kMaxBlocks + 1; i++) full.DropLast();
  EXPECT_EQ(full.GetCount(), 0);
}

TEST_F(TapeImageTest, BlocksBeyond256AreSkippedAndNamedAndTheTapeIsOnlyRead) {
  T88 f;
  for (int i = 0; i < 260; i++) f.Block(0xCC, Bytes(20, static_cast<uint8_t>(i)));
  f.End();
  EXPECT_EQ(LoadBytes(f.bytes), 256 * 20);
  EXPECT_EQ(tape.GetCount(), 256);
  EXPECT_EQ(tape.GetNames().size(), 257u);
  EXPECT_TRUE(tape.IsWriteProtected());
  EXPECT_NE(tape.GetLoadProblem().find("その後ろの 4 ブロック"), std::string::npos) << tape.GetLoadProblem();
}

TEST(TapeImageGap, CountsUnitsUpAndDown) {
  TapeImage t;
  EXPECT_FALSE(t.HasGap());
  t.AddGap(3);
  EXPECT_TRUE(t.HasGap());
  EXPECT_FALSE(t.SubtractGap(2));
  EXPECT_TRUE(t.SubtractGap(1));
  EXPECT_EQ(TapeImage::InfoFor(true), 0x1CC);
  EXPECT_EQ(TapeImage::InfoFor(false), 0xCC);
}

}  // namespace
