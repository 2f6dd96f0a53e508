#include "storage/TapeImage.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/FileLookup.h"
#include "platform/FileReplace.h"

namespace {

// A problem text with its numbers filled in.
template <typename... Args>
std::string Describe(const char* format, Args... args) {
  char text[512];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

constexpr char kT88Header[24] = "PC-8801 Tape Image(T88)";

constexpr uint16_t kTagEnd = 0x0000;
constexpr uint16_t kTagVersion = 0x0001;
constexpr uint16_t kTagBlank = 0x0100;
constexpr uint16_t kTagData = 0x0101;
constexpr uint16_t kTagSpace = 0x0102;
constexpr uint16_t kTagMark = 0x0103;
constexpr int kDataFixed = 12;  // start, length, size, info in front of a data tag's bytes
constexpr int kFirstPart = 16;  // bytes of a block in its first data tag

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// One tag to be written. Only the fields its id uses are looked at.
struct TagArgs {
  uint32_t start = 0;
  uint32_t length = 0;
  uint16_t info = 0;
  const uint8_t* data = nullptr;
  uint32_t size = 0;
};

// The tag writers append one tag and return the bytes they produced.
using TagWriter = size_t (*)(std::vector<uint8_t>& out, const TagArgs& args);

size_t WriteHeader(std::vector<uint8_t>& out, const TagArgs&) {
  out.insert(out.end(), kT88Header, kT88Header + sizeof kT88Header);
  return sizeof kT88Header;
}

size_t WriteVersion(std::vector<uint8_t>& out, const TagArgs&) {
  Put16(out, kTagVersion);
  Put16(out, 2);
  Put16(out, 0x0100);
  return 6;
}

size_t WriteSpan(std::vector<uint8_t>& out, uint16_t id, const TagArgs& args) {
  Put16(out, id);
  Put16(out, 8);
  Put32(out, args.start);
  Put32(out, args.length);
  return 12;
}

size_t WriteBlank(std::vector<uint8_t>& out, const TagArgs& a) { return WriteSpan(out, kTagBlank, a); }
size_t WriteSpace(std::vector<uint8_t>& out, const TagArgs& a) { return WriteSpan(out, kTagSpace, a); }
size_t WriteMark(std::vector<uint8_t>& out, const TagArgs& a) { return WriteSpan(out, kTagMark, a); }

size_t WriteData(std::vector<uint8_t>& out, const TagArgs& args) {
  Put16(out, kTagData);
  Put16(out, kDataFixed + args.size);
  Put32(out, args.start);
  Put32(out, args.length);
  Put16(out, args.size);
  Put16(out, args.info);
  if (args.size) out.insert(out.end(), args.data, args.data + args.size);
  return 16 + args.size;
}

size_t WriteEnd(std::vector<uint8_t>& out, const TagArgs&) {
  Put16(out, kTagEnd);
  Put16(out, 0);
  return 4;
}

enum TagKind { kHeader, kVersion, kBlank, kSpace, kMark, kData, kEnd };

constexpr TagWriter kTagWriters[] = {
    WriteHeader,   // kHeader: the file's text
    WriteVersion,  // kVersion: 0001h
    WriteBlank,    // kBlank: 0100h (never written)
    WriteSpace,    // kSpace: 0102h
    WriteMark,     // kMark: 0103h
    WriteData,     // kData: 0101h
    WriteEnd,      // kEnd: 0000h
};

void Emit(std::vector<uint8_t>& out, TagKind kind, const TagArgs& args = {}) {
  kTagWriters[kind](out, args);
}

}  // namespace

int TapeImage::TagBodySize(uint16_t id) {
  switch (id) {
    case kTagVersion: return 2;
    case kTagBlank: return 8;
    case kTagData: return kDataFixed;
    case kTagSpace: return 8;
    case kTagMark: return 8;
    default: return 0;
  }
}

void TapeImage::Reset() {
  count = -1;
  current = 0;
  position = -1;
}

void TapeImage::ReleaseBlocks() {
  for (TapeBlock& b : blocks) {
    std::vector<uint8_t>().swap(b.data);
    b.info = 0;
  }
  Reset();
}

bool TapeImage::NewBlock() {
  const int n = GetCount();
  if (n >= kMaxBlocks) return false;
  TapeBlock& b = blocks[n];
  std::vector<uint8_t> room;
  try {
    room.reserve(kMaxBlockSize);
  } catch (const std::bad_alloc&) {
    return false;  // the count stays as it was
  }
  b.data = std::move(room);
  b.info = 0;
  count = n + 1;
  position = -1;
  return true;
}

void TapeImage::DropLast() {
  const int n = GetCount();
  if (n == 0) return;
  FreeBlockData(n - 1);
  blocks[n - 1].info = 0;
  count = n - 1;
  if (current >= count) {  // the head stood on the dropped block or beyond: the end
    current = count;
    position = 0;
  }
}

void TapeImage::FreeBlockData(int i) {
  if (i >= 0 && i < kMaxBlocks) std::vector<uint8_t>().swap(blocks[i].data);
}

void TapeImage::AddName(const uint8_t* bytes, int available, bool clearFirst) {
  if (clearFirst) names.clear();
  std::string name;
  for (int i = 10; i < 16 && i < available && bytes[i] != 0; i++) name.push_back(static_cast<char>(bytes[i]));
  names.push_back(name);
}

int64_t TapeImage::Load(const std::string& path) {
  ReleaseBlocks();
  names.clear();
  problem.clear();
  result = LoadResult::Whole;
  recording = false;
  const std::string resolved = platform::ResolvePath(path);
  // A refusal names what is wrong; the first one found is the one named.
  auto refuse = [this](std::string text) {
    if (result == LoadResult::Refused) return;
    problem = std::move(text);
    result = LoadResult::Refused;
  };
  // Read in part (tags that stop short, more blocks than a tape holds, a lone first half): what
  // was read stays; the first reason found is named (blocks left out are added to damage).
  auto cut = [this](std::string text) {
    if (result != LoadResult::Whole) return;
    problem = std::move(text);
    result = LoadResult::Partial;
  };
  struct stat st;
  if (::stat(resolved.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    refuse("ファイルではなくフォルダです。");
    current = 0;
    position = 0;
    return 0;
  }
  std::FILE* fp = std::fopen(resolved.c_str(), "rb");
  if (!fp) {
    // A file that is not there is a new tape; one that is there but cannot be read is refused.
    if (errno != ENOENT) refuse(Describe("読み込めません: %s", std::strerror(errno)));
    current = 0;
    position = 0;
    return 0;
  }

  int64_t total = 0;
  uint8_t header[sizeof kT88Header];
  const size_t got = std::fread(header, 1, sizeof header, fp);
  if (got == 0 && !std::ferror(fp))
    refuse("ファイルが空です。");
  else if (got != sizeof header || std::memcmp(header, kT88Header, sizeof header) != 0)
    refuse("T88 テープイメージではありません (先頭に \"PC-8801 Tape Image(T88)\" がありません)。");
  int leftOut = 0;  // blocks begun beyond the last one a tape holds
  // The tags of a file with a wrong header are still read, to show what it holds.
  if (got == sizeof header) {
    std::vector<uint8_t> body;
    int dataTags = 0;  // data tags met so far
    int block = 0;     // the block being built
    bool firstName = true;
    long offset = sizeof header;  // of the tag being read
    long openedAt = 0;            // offset of the first half of the block being built
    for (;;) {
      uint8_t tag[4];
      const size_t tagRead = std::fread(tag, 1, 4, fp);
      if (tagRead != 4) {
        if (std::ferror(fp)) break;
        cut(tagRead == 0 ? Describe("オフセット %ld でファイルが終わっていて、終わりのタグがありません。", offset)
                         : Describe("オフセット %ld のタグがファイルの終わりで切れています。", offset));
        break;
      }
      uint16_t id = Get16(tag);
      uint16_t length = Get16(tag + 2);
      if (id == kTagEnd) break;
      // Every body is read, also one longer than 7FFFh: what follows is the next tag.
      body.resize(length);
      if (length) {
        const size_t bodyRead = std::fread(body.data(), 1, length, fp);
        if (bodyRead != length) {
          if (std::ferror(fp)) break;
          cut(Describe("オフセット %ld のタグ %04Xh の長さは %u バイトですが、ファイルには %zu バイトしか残っていません。",
                       offset, unsigned(id), unsigned(length), bodyRead));
          break;
        }
      }
      const long tagOffset = offset;
      offset += 4 + length;
      if (id != kTagData) continue;

      // A data tag must hold its fixed part and the bytes its size field claims.
      if (length < kDataFixed) {
        refuse(Describe("オフセット %ld のデータタグは %u バイトしかなく、短すぎます。", tagOffset, unsigned(length)));
        break;
      }
      uint16_t size = Get16(&body[8]);
      if (size > length - kDataFixed) {
        refuse(Describe("オフセット %ld のデータタグは %u バイトのデータを示していますが、タグには %u バイトしかありません。",
                        tagOffset, unsigned(size), unsigned(length - kDataFixed)));
        break;
      }
      const uint8_t* data = &body[kDataFixed];
      bool opens = (dataTags++ & 1) == 0;
      if (block >= kMaxBlocks) {
        if (opens) leftOut++;
        continue;
      }
      TapeBlock& b = blocks[block];
      if ((opens ? 0 : b.data.size()) + size > kMaxBlockSize) {
        refuse(Describe("オフセット %ld のブロック %d が %d バイトを超えています。", tagOffset, block + 1, kMaxBlockSize));
        break;
      }
      if (opens) {
        b.info = Get16(&body[10]);
        b.data.assign(data, data + size);
        total += size;
        AddName(data, size, firstName);
        firstName = false;
        count = block;
        openedAt = tagOffset;
      } else {
        b.data.insert(b.data.end(), data, data + size);
        total += size;
        count = ++block;
      }
    }
    // A first half whose second half never comes is named but no block: saved, it would be gone.
    if ((dataTags & 1) && block < kMaxBlocks) {
      cut(Describe("オフセット %ld のデータタグはブロック %d の前半だけで、後半のタグがありません。", openedAt,
                   block + 1));
    }
    if (leftOut > 0) {
      const std::string full = Describe("テープには %d ブロックまでしか入りません。その後ろの %d ブロックは読み込んでいません。",
                                        kMaxBlocks, leftOut);
      if (result == LoadResult::Partial) problem += full;
      cut(full);
    }
  }
  if (std::ferror(fp)) refuse("読み込み中にエラーが起きました。");
  if (result == LoadResult::Partial && leftOut == 0)
    problem += Describe("読めたのはその前の %d ブロックです。", GetCount());
  names.emplace_back();
  std::fclose(fp);
  current = 0;
  position = 0;
  return total;
}

bool TapeImage::Save(const std::string& path, int* error) {
  if (IsWriteProtected()) {
    // What could not be read stays in the file: nothing is written, as for any failed save.
    if (error) *error = EROFS;
    recording = false;
    return false;
  }
  std::vector<uint8_t> out;
  Emit(out, kHeader);
  Emit(out, kVersion);
  names.clear();
  for (int i = 0; i < GetCount(); i++) {
    const TapeBlock& b = blocks[i];
    const uint32_t length = static_cast<uint32_t>(b.data.size());
    const uint32_t first = std::min<uint32_t>(length, kFirstPart);
    Emit(out, kSpace, {.start = 0, .length = 60});
    Emit(out, kMark, {.start = 60, .length = 120});
    Emit(out, kData, {.start = 120, .length = 16, .info = b.info, .data = b.data.data(), .size = first});
    Emit(out, kMark, {.start = 60, .length = 120});
    Emit(out, kData,
         {.start = 180, .length = 16, .info = b.info, .data = b.data.data() + first, .size = length - first});
    AddName(b.data.data(), static_cast<int>(length), false);
  }
  names.emplace_back();
  Emit(out, kMark, {.start = 180, .length = 60});
  Emit(out, kSpace, {.start = 180, .length = 60});
  Emit(out, kEnd);

  const bool ok = platform::ReplaceFile(platform::ResolvePath(path), out.data(), out.size(), error);
  // A saved recording is done: the head moves past its block. A failed save leaves the head on
  // the block, so that recording it again replaces it, and the tape stays modified.
  if (ok) {
    current = std::min(current + 1, GetCount());
    position = 0;
    modified = false;
  }
  recording = false;
  return ok;
}

uint8_t TapeImage::ReadByte() {
  if (position < 0) return 0;
  while (current < count && position >= static_cast<int>(blocks[current].data.size())) {
    current++;
    position = 0;
  }
  if (current >= count) return 0;
  const TapeBlock& b = blocks[current];
  uint8_t data = b.data[position++];
  if (position >= static_cast<int>(b.data.size())) {
    current++;
    position = 0;
  }
  return data;
}

void TapeImage::Write(uint8_t data, bool startAfresh) {
  if (current < 0 || current >= kMaxBlocks) return;  // no block left on the tape
  modified = true;
  recording = true;
  TapeBlock& b = blocks[current];
  if (startAfresh) {
    std::vector<uint8_t>().swap(b.data);
    position = 0;
  }
  if (position < 0) position = 0;
  if (position >= kMaxBlockSize) return;
  if (position >= static_cast<int>(b.data.size())) b.data.resize(position + 1);
  b.data[position++] = data;
  if (count <= current) count = current + 1;
}

int32_t TapeImage::SeekNext() {
  if (current >= count) return 0;
  int32_t moved = static_cast<int32_t>(blocks[current].data.size()) - std::max(position, 0);
  current++;
  position = 0;
  return std::max(moved, 0);
}

int32_t TapeImage::FinishBlock() {
  if (current >= count) {
    position = 0;
    return 0;
  }
  return SeekNext();
}

int32_t TapeImage::SeekPrev() {
  if (current <= 0) return 0;
  int32_t moved = std::max(position, 0) + static_cast<int32_t>(blocks[current - 1].data.size());
  current--;
  position = 0;
  return moved;
}

bool TapeImage::HasData() const {
  if (current + 1 < count) return true;
  return current == count - 1 && position < static_cast<int>(blocks[current].data.size());
}

uint16_t TapeImage::GetInfo() const {
  return current >= 0 && current < kMaxBlocks ? blocks[current].info : 0;
}

void TapeImage::SetInfo(uint16_t info) {
  if (current >= 0 && current < kMaxBlocks) blocks[current].info = info;
}
