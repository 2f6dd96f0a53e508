#include "framework/Error.h"

#include <atomic>

namespace {

std::atomic<int32_t> code{Error::ErrorUnknown};

const char* const messages[] = {
    "原因不明のエラーが発生しました。",  // ErrorUnknown
    "ROM ファイルが見つかりません。",    // ErrorRomMissing
    "メモリの割り当てに失敗しました。",  // ErrorNoMemory
    "画面の初期化に失敗しました。",      // ErrorScreenInit
    "スレッドを作成できません。",        // ErrorThreadCreate
    "テキストフォントが見つかりません.",  // ErrorFontMissing: ends in an ASCII full stop
};

}  // namespace

void Error::Set(int32_t c) { code = c; }

int32_t Error::Get() { return code; }

const char* Error::GetText() {
  const int32_t c = code;
  if (c < 0 || c >= int32_t(sizeof messages / sizeof messages[0])) return messages[0];
  return messages[c];
}
