// Reads any bytes as a T88 tape, plays it to the end, moves around, saves it and reads it back;
// then mounts the same file in the cassette deck, records on it and unmounts it. A file read
// only in part is never written: not by its own save, not by the deck's.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "FuzzFile.h"
#include "storage/Cmt.h"
#include "storage/TapeImage.h"

namespace {

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (std::FILE* fp = std::fopen(path.c_str(), "rb")) {
    uint8_t buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, fp)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(fp);
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzfile::Scratch& scratch = fuzzfile::GetScratch();
  std::string path = scratch.Put("in.t88", data, size);
  std::string out = scratch.Path("out.t88");
  std::remove(out.c_str());
  TapeImage tape;
  int64_t total = tape.Load(path);
  const TapeImage::LoadResult result = tape.GetLoadResult();
  if ((result == TapeImage::LoadResult::Whole) != tape.GetLoadProblem().empty()) __builtin_trap();
  for (int64_t i = 0; i <= total; i++) tape.ReadByte();
  tape.SeekPrev();
  tape.SeekNext();
  tape.Write(0x5A, true);
  tape.FinishBlock();
  if (tape.IsWriteProtected()) {
    if (tape.Save(out) || ReadFile(out).size() != 0) __builtin_trap();
  } else {
    if (!tape.Save(out)) __builtin_trap();
    TapeImage back;
    back.Load(out);
    if (back.GetCount() != tape.GetCount()) __builtin_trap();
  }

  // The deck takes what the image takes, write-protected when it was read in part, and
  // leaves such a file as it was whatever is recorded on it. (A whole tape's save is the one
  // above.)
  CCmt deck;
  const bool mounted = deck.Open(path);
  if (mounted != (result != TapeImage::LoadResult::Refused)) __builtin_trap();
  if (!mounted) return 0;
  if (deck.IsWriteProtected() != (result == TapeImage::LoadResult::Partial)) __builtin_trap();
  if (deck.IsWriteProtected()) {
    deck.SeekEnd();
    CCmt::SnoopControl(&deck, 0x21, 0x4E);
    CCmt::SnoopControl(&deck, 0x21, 0x11);
    CCmt::WriteSystemControl(&deck, 0x30, 0x08);
    deck.WriteByte(0xA5);
    CCmt::WriteSystemControl(&deck, 0x30, 0x00);
    if (!deck.LastSaveFailed() || deck.Unmount()) __builtin_trap();
    deck.GiveUpRecording();
    if (ReadFile(path) != std::vector<uint8_t>(data, data + size)) __builtin_trap();
  }
  if (!deck.Unmount()) __builtin_trap();
  return 0;
}
