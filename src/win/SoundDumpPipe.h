// SoundDumpPipe: the WAV tap between the output driver and the mixer's converter.
//
// Passes every read on to its source. While a recording runs it zero-fills what the source did
// not deliver and appends the whole read, as the driver plays it, to a RIFF WAVE file of 16-bit
// PCM (little-endian):
//
//   0  "RIFF", file length - 8      12  "fmt ", 18: PCM 1, channels, rate, rate x channels x 2,
//   8  "WAVE"                           channels x 2, 16 bits, 0 extra bytes
//                                   38  "data", byte length of the frames   46  the frames
//
// Both lengths are written when the recording ends; until then they are 0. Leading silence is
// not recorded: the first frame written is the first with a non-zero sample.
//
// Threads: reads come from the driver's thread; BeginWave and EndWave from any other. The lock
// guards the file; EndWave clears the state before it takes the lock, so no append starts after
// it.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "sound/SoundSource.h"

class SoundDumpPipe final : public SoundSource {
 public:
  enum State : int32_t {
    Idle = 0,        // not recording
    WaitSound = 1,   // waiting for the first non-silent frame
    Writing = 2,
  };

  SoundDumpPipe() = default;
  ~SoundDumpPipe();
  SoundDumpPipe(const SoundDumpPipe&) = delete;
  SoundDumpPipe& operator=(const SoundDumpPipe&) = delete;

  void SetSource(SoundSource* s) { source = s; }

  int32_t ReadFrames(Sample* dest, int32_t frames) override;
  uint32_t GetSampleRate() override;
  int32_t GetChannelCount() override;
  int32_t GetFramesAvailable() override { return 0x7FFFFFFF; }

  // Starts a recording into path (created or truncated); false when one runs or the file cannot
  // be written.
  bool BeginWave(const std::string& path);
  void WriteSamples(const Sample* frames, int32_t count);
  bool EndWave();  // true; writes both lengths and closes the file

  int32_t GetState() const { return state; }
  int32_t GetFramesWritten() const { return framesWritten; }

 private:
  // A chunk whose length is written when it is left.
  struct Chunk {
    long sizeOffset;  // where its length field is
    bool open;
  };
  bool CreateChunk(Chunk* chunk, const char id[4], const char* form);
  bool Ascend(Chunk* chunk);
  void CloseFile();

  SoundSource* source = nullptr;  // the mixer's converter
  std::FILE* file = nullptr;      // open while recording
  Chunk riffChunk{};
  Chunk dataChunk{};
  std::atomic<int32_t> state = Idle;
  std::atomic<int32_t> framesWritten = 0;
  uint32_t sampleRate = 0;        // as written into the header
  int32_t channels = 0;           // as written into the header
  std::recursive_mutex lock;
};
