/*
 * Sits in the audio read path and copies what passes through into a WAV file while a recording
 * runs. Opening writes the header with zero lengths and only then leaves Idle; from then on reads
 * are padded to full length and appended, starting at the first frame that is not silent. Ending
 * goes back to fill in the two outstanding lengths. The file and chunk positions are guarded by
 * one lock, recursive because a read that holds it calls the append that takes it again.
 */
#include "win/SoundDumpPipe.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

static_assert(std::endian::native == std::endian::little, "the file's numbers are written as they lie in memory");

bool WriteBytes(std::FILE* f, const void* data, size_t bytes) {
  return std::fwrite(data, 1, bytes, f) == bytes;
}

bool Write16(std::FILE* f, uint16_t v) { return WriteBytes(f, &v, 2); }
bool Write32(std::FILE* f, uint32_t v) { return WriteBytes(f, &v, 4); }

}  // namespace

SoundDumpPipe::~SoundDumpPipe() { EndWave(); }

uint32_t SoundDumpPipe::GetSampleRate() { return source != nullptr ? source->GetSampleRate() : 0; }

int32_t SoundDumpPipe::GetChannelCount() {
  return source != nullptr ? source->GetChannelCount() : 0;
}

int32_t SoundDumpPipe::ReadFrames(Sample* dest, int32_t frames) {
  if (source == nullptr) return 0;
  if (state == Idle) return source->ReadFrames(dest, frames);
  // The whole read is asked for and recorded, zeros included: the driver plays every frame of
  // its region, so the file holds exactly what was heard. (The source's frame count is no guide:
  // the converter counts input frames at the mixing rate.)
  if (frames <= 0) return 0;
  // A negative or oversized count is forced into 0 to frames, so the fill below stays inside dest.
  // With 480 frames asked, 300 delivered and two channels, samples 600 to 959 become zero.
  const int32_t got = std::clamp(source->ReadFrames(dest, frames), 0, frames);
  const int32_t ch = std::max(source->GetChannelCount(), 0);
  if (got < frames) {
    std::memset(dest + static_cast<size_t>(got) * ch, 0,
                static_cast<size_t>(frames - got) * ch * sizeof(Sample));
  }
  std::lock_guard<std::recursive_mutex> hold(lock);
  // The first test of the state ran without the lock, so the recording may have ended since and
  // the file be closed.
  if (state != Idle) WriteSamples(dest, frames);
  return got;
}

bool SoundDumpPipe::BeginWave(const std::string& path) {
  std::lock_guard<std::recursive_mutex> hold(lock);
  if (file != nullptr) return false;
  riffChunk = Chunk{};
  dataChunk = Chunk{};
  file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  if (!CreateChunk(&riffChunk, "RIFF", "WAVE")) {
    CloseFile();
    return false;
  }
  Chunk format{};
  sampleRate = GetSampleRate();
  channels = GetChannelCount();
  const uint16_t ch = static_cast<uint16_t>(channels);
  // The chain stops at the first failed write. The seven fields add up to 18 bytes, which Ascend
  // enters as the length before the data chunk begins. At 44100 Hz stereo, bytes per second is
  // 176400 and block align 4.
  const bool written = CreateChunk(&format, "fmt ", nullptr) &&
                       Write16(file, 1) &&                             // PCM
                       Write16(file, ch) &&
                       Write32(file, sampleRate) &&
                       Write32(file, sampleRate * ch * 2) &&           // bytes per second
                       Write16(file, static_cast<uint16_t>(ch * 2)) &&  // block align
                       Write16(file, 16) &&                            // bits per sample
                       Write16(file, 0) &&                             // extra format bytes
                       Ascend(&format) && CreateChunk(&dataChunk, "data", nullptr);
  if (!written) {
    CloseFile();
    return false;
  }
  framesWritten = 0;
  // Set last, so a failed start leaves the state Idle and reads keep passing straight through.
  state = WaitSound;
  return true;
}

void SoundDumpPipe::WriteSamples(const Sample* frames, int32_t count) {
  std::lock_guard<std::recursive_mutex> hold(lock);
  if (file == nullptr || count <= 0 || channels <= 0) return;
  // Silence is dropped by whole frames, which keeps the channels aligned: stereo samples 0 0, 0 0,
  // 0 5 give a skip of 2, and the third frame is written with its zero. Once Writing is set, later
  // silence is kept.
  if (state == WaitSound) {
    int32_t skip = 0;
    while (skip < count) {
      const Sample* f = frames + static_cast<size_t>(skip) * channels;
      if (std::any_of(f, f + channels, [](Sample s) { return s != 0; })) break;
      ++skip;
    }
    frames += static_cast<size_t>(skip) * channels;
    count -= skip;
    if (count == 0) return;
    state = Writing;
  }
  WriteBytes(file, frames, static_cast<size_t>(count) * channels * sizeof(Sample));
  framesWritten += count;
}

bool SoundDumpPipe::EndWave() {
  if (state == Idle) return true;
  state = Idle;
  std::lock_guard<std::recursive_mutex> hold(lock);
  // The data chunk is left first: its length must end at its last sample, and a pad byte it adds
  // has to count in the RIFF length.
  if (dataChunk.open) Ascend(&dataChunk);
  if (riffChunk.open) Ascend(&riffChunk);
  CloseFile();
  return true;
}

// Leaves a zero length field for Ascend to patch and remembers its offset. The form word follows
// that field, so it counts toward the chunk's length.
bool SoundDumpPipe::CreateChunk(Chunk* chunk, const char id[4], const char* form) {
  if (!WriteBytes(file, id, 4)) return false;
  chunk->sizeOffset = std::ftell(file);
  if (chunk->sizeOffset < 0 || !Write32(file, 0)) return false;
  if (form != nullptr && !WriteBytes(file, form, 4)) return false;
  chunk->open = true;
  return true;
}

bool SoundDumpPipe::Ascend(Chunk* chunk) {
  chunk->open = false;
  const long end = std::ftell(file);
  if (end < 0) return false;
  // Counting starts after the 4-byte length field: for the format chunk, a field at 16 and an end
  // at 38 give 18. A pad byte is not included.
  const long length = end - chunk->sizeOffset - 4;
  if (length & 1) {  // chunks are padded to an even length
    if (std::fputc(0, file) == EOF) return false;
  }
  // Taken after the pad, so the position returns to the end of the file and later writes append
  // instead of overwriting.
  const long next = std::ftell(file);
  return std::fseek(file, chunk->sizeOffset, SEEK_SET) == 0 &&
         Write32(file, static_cast<uint32_t>(length)) && std::fseek(file, next, SEEK_SET) == 0;
}

// The null file left here is what lets BeginWave accept a new recording.
void SoundDumpPipe::CloseFile() {
  if (file != nullptr) std::fclose(file);
  file = nullptr;
  riffChunk = Chunk{};
  dataChunk = Chunk{};
}
