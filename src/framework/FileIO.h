// The file wrapper for ROM images, fonts, rhythm samples, disk images and screenshots.
//
//   Modes: OpenReadOnly (2) read only, shared with other readers; without it read-write and
//   not shared. OpenCreate (4) creates or truncates; without it the file must exist.
//   OpenReadOnly with OpenCreate is refused. Sharing is enforced with flock: a refused lock is
//   the sharing error. Names are looked up case-insensitively, `\` reads as `/`.
//   Origin: added to every SeekBegin and subtracted from every Tell, so that an image inside a
//   larger file reads as starting at 0. Positions are 32-bit.
//   Failures are results (false, -1), never exceptions; GetError tells why the last open failed.
#pragma once

#include <cstdint>
#include <string>

class FileIO {
 public:
  enum OpenMode : uint32_t {
    OpenReadOnly = 2,
    OpenCreate = 4,
  };
  enum SeekOrigin : uint32_t {
    SeekBegin = 0,    // from the origin offset
    SeekCurrent = 1,
    SeekEnd = 2,
  };
  enum StateFlags : uint32_t {
    StateOpen = 1,
    StateReadOnly = 2,
  };
  enum OpenError : int32_t {
    ErrorNone = 0,
    ErrorNotFound = 1,
    ErrorSharing = 2,  // another opener holds the file
    ErrorOther = -1,
  };
  static constexpr size_t kMaxPath = 259;  // length of the kept copy of the path

  FileIO() = default;
  FileIO(const char* path, uint32_t mode);
  virtual ~FileIO();
  FileIO(const FileIO&) = delete;
  FileIO& operator=(const FileIO&) = delete;

  bool Open(const char* path, uint32_t mode);
  bool CreateExclusive(const char* path);
  bool Reopen(uint32_t mode);
  void Close();

  int32_t Read(void* buffer, uint32_t count);
  int32_t Write(const void* buffer, uint32_t count);
  int32_t PutByte(uint8_t data);
  bool Seek(int32_t offset, uint32_t origin);
  int32_t Tell();
  bool SetEndOfFile();
  void SetOrigin(int32_t offset) { origin = offset; }

  uint32_t GetFlags() const { return flags; }
  int32_t GetError() const { return error; }
  // The path of the last open, cut to kMaxPath characters.
  const char* GetPath() const { return path.c_str(); }

 private:
  bool OpenPath(const std::string& fullPath, uint32_t mode, bool exclusive);

  int fd = -1;
  uint32_t flags = 0;
  int32_t origin = 0;
  int32_t error = ErrorNone;
  std::string path;      // the kept copy, cut to kMaxPath
  std::string fullPath;  // what Reopen opens again
};
