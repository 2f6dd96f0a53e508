// TapeImage: a cassette tape held in memory, read from and written to T88 files.
//
//   blocks      up to 256 data blocks of at most 32768 bytes, each with an info word
//   position    block and byte under the head; block == count is the end of the tape
//   names       one name per block (data bytes 10-15), then an empty name for the end
//   gap         gap units counted while recording (nothing reads them further)
//
// T88 file (little-endian): the 24-byte text "PC-8801 Tape Image(T88)" with its zero byte, then
// tags {uint16 id, uint16 body length, body}. 0000h ends the tags; 0101h carries data {uint32
// start, uint32 length, uint16 size, uint16 info, size bytes}; 0001h, 0100h, 0102h and 0103h are
// skipped when read. Every block is stored as two data tags, its first 16 bytes and the rest; the
// reader pairs data tags in file order.
//
// Files read in part. A file whose tags stop short (it ends before its end tag, or a tag's
// length runs past the end of the file) is read up to the damage: the blocks before it are
// kept. So are the first 256 blocks of a file that holds more, and the blocks before a first
// half whose second half never comes (named, but not counted). Such an image is write-protected,
// so that saving it cannot cut off what was not read. Other damage refuses the file as a
// whole: a folder, a file that cannot be read, an empty file, a wrong header, a data tag shorter
// than its fixed part or with more data than its body holds, a block over 32768 bytes.
// GetLoadProblem names either kind, where the reading stopped and what was left out. A tag
// longer than 7FFFh is read whole like any other. Saving goes through a temporary file, so a
// failed save leaves the old file as it was.
//
// NewBlock and DropLast take the count as the number of blocks, as everything else here does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TapeImage final {
 public:
  static constexpr int kMaxBlocks = 256;
  static constexpr int kMaxBlockSize = 32768;

  TapeImage() = default;
  ~TapeImage() { ReleaseBlocks(); }
  TapeImage(const TapeImage&) = delete;
  TapeImage& operator=(const TapeImage&) = delete;

  // How the file of the last Load was taken.
  enum class LoadResult {
    Whole,        // read to its end tag, or missing: a new, empty tape
    Partial,      // read without what it holds beyond the damage or the 256th block, or a
                  // lone first half: write-protected
    Refused,      // not to be taken as a tape at all
  };

  // Fills the image from a T88 file; returns the data bytes read (0 when it cannot be opened).
  int64_t Load(const std::string& path);
  LoadResult GetLoadResult() const { return result; }
  // What is wrong with the file of the last Load, where the reading stopped and what was left
  // out; empty for a whole file.
  const std::string& GetLoadProblem() const { return problem; }
  // Read in part: Save refuses to write it.
  bool IsWriteProtected() const { return result == LoadResult::Partial; }
  // Writes the whole tape as a T88 file and moves the head past the recorded block. False when
  // it could not be written or the image is write-protected: the file on the disk is then
  // unchanged, the head stays and the tape stays modified; *error (when given) holds the errno
  // value of the cause (EROFS for a write-protected image, which touches no file).
  bool Save(const std::string& path, int* error = nullptr);

  uint8_t ReadByte();
  void Write(uint8_t data, bool startAfresh);

  int32_t SeekNext();
  int32_t SeekPrev();
  int32_t FinishBlock();
  bool HasData() const;

  uint16_t GetInfo() const;
  void SetInfo(uint16_t info);
  static uint16_t InfoFor(bool parity) { return parity ? 0x1CC : 0xCC; }

  void AddGap(int32_t n) { gap += n; }
  bool SubtractGap(int32_t n) { gap -= n; return gap <= 0; }
  bool HasGap() const { return gap > 0; }

  int GetCount() const { return count < 0 ? 0 : count; }
  int GetCurrent() const { return current; }
  int GetPosition() const { return position; }
  bool IsModified() const { return modified; }
  // A block is being recorded: the next recorded byte continues it. Cleared by every save, so the
  // first byte after a save (or a mount) begins its block anew even when the save failed.
  bool IsRecording() const { return recording; }
  std::vector<std::string> GetNames() const { return names; }

  void Reset();
  void ReleaseBlocks();
  // Appends an empty block with room for a whole block and takes the position away (-1) until
  // the head moves or a byte is written. False when the tape holds 256 blocks or the room cannot
  // be had; the count is then unchanged.
  bool NewBlock();
  // Frees the last block and counts one block less; a head beyond the new end goes to the end.
  void DropLast();
  // Frees the data of block i (its length becomes 0).
  void FreeBlockData(int i);
  void AddName(const uint8_t* bytes, int available, bool clearFirst);

  static int TagBodySize(uint16_t id);

 private:
  struct TapeBlock {
    uint16_t info = 0;
    std::vector<uint8_t> data;  // the block's bytes; its size is the block's length
  };

  TapeBlock blocks[kMaxBlocks];
  int count = -1;     // blocks; -1 after Reset, which every operation takes as none
  int current = 0;    // block under the head; == count at the end of the tape
  int position = -1;  // byte within the current block; -1 = no position
  std::vector<std::string> names;
  int32_t gap = 0;
  bool modified = false;
  bool recording = false;
  LoadResult result = LoadResult::Whole;
  std::string problem;  // what is wrong with the file of the last Load
};
