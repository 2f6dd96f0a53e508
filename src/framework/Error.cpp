/*
 * Holds the last start-up error as a code with a detail text and maps the code to a message. Set
 * writes both under a lock, and GetDetail copies the text under the same lock. Get and GetText
 * read just the atomic code and take no lock.
 */
#include "framework/Error.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {

std::atomic<int32_t> code{Error::ErrorUnknown};
std::mutex detailLock;
std::string detailText;

// Indexed by code, so the order must follow Error::Code.
const char* const messages[] = {
    "原因不明のエラーが発生しました。",  // ErrorUnknown
    "ROM ファイルが見つかりません。",    // ErrorRomMissing
    "メモリの割り当てに失敗しました。",  // ErrorNoMemory
    "画面の初期化に失敗しました。",      // ErrorScreenInit
    "スレッドを作成できません。",        // ErrorThreadCreate
    "テキストフォントが見つかりません.",  // ErrorFontMissing: ends in an ASCII full stop
};

}  // namespace

void Error::Set(int32_t c) { Set(c, std::string()); }

void Error::Set(int32_t c, const std::string& detail) {
  std::lock_guard<std::mutex> hold(detailLock);
  detailText = detail;
  code = c;
}

std::string Error::GetDetail() {
  std::lock_guard<std::mutex> hold(detailLock);
  return detailText;
}

void Error::ReportShortFile(const std::string& path, int64_t got, uint32_t expected) {
  std::fprintf(stderr, "tarvolin: warning: %s has %lld bytes, expected %u; the rest reads as empty\n",
               path.c_str(), static_cast<long long>(got < 0 ? 0 : got), expected);
}

int32_t Error::Get() { return code; }

const char* Error::GetText() {
  // Read once, so the range check and the lookup use the same value even if another thread calls
  // Set.
  const int32_t c = code;
  if (c < 0 || c >= int32_t(sizeof messages / sizeof messages[0])) return messages[0];
  return messages[c];
}
