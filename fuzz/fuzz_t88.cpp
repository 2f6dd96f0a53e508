// Reads any bytes as a T88 tape, plays it to the end, moves around, saves it and reads it back.
#include <cstddef>
#include <cstdint>

#include "FuzzFile.h"
#include "storage/TapeImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzfile::Scratch& scratch = fuzzfile::GetScratch();
  std::string path = scratch.Put("in.t88", data, size);
  TapeImage tape;
  int64_t total = tape.Load(path);
  for (int64_t i = 0; i <= total; i++) tape.ReadByte();
  tape.SeekPrev();
  tape.SeekNext();
  tape.Write(0x5A, true);
  tape.FinishBlock();
  if (!tape.Save(scratch.Path("out.t88"))) __builtin_trap();
  TapeImage back;
  back.Load(scratch.Path("out.t88"));
  if (back.GetCount() != tape.GetCount()) __builtin_trap();
  return 0;
}
