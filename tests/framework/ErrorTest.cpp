/*
 * Checks that the stored error code comes back unchanged, and that its text is a fixed Japanese
 * message even for codes with no entry.
 */
#include "framework/Error.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Error, MessagesByCode) {
  // Must come before the loop, because the code is static state that later Set calls overwrite.
  EXPECT_STREQ(Error::GetText(), "原因不明のエラーが発生しました。");  // nothing set yet
  const struct {
    int32_t code;
    const char* text;
  } cases[] = {
      {Error::ErrorRomMissing, "ROM ファイルが見つかりません。"},
      {Error::ErrorNoMemory, "メモリの割り当てに失敗しました。"},
      {Error::ErrorScreenInit, "画面の初期化に失敗しました。"},
      {Error::ErrorThreadCreate, "スレッドを作成できません。"},
      {Error::ErrorFontMissing, "テキストフォントが見つかりません."},
      {6, "原因不明のエラーが発生しました。"},   // unknown codes fall back to code 0's text
      {-1, "原因不明のエラーが発生しました。"},
      {Error::ErrorUnknown, "原因不明のエラーが発生しました。"},
  };
  for (const auto& c : cases) {
    Error::Set(c.code);
    EXPECT_EQ(Error::Get(), c.code);
    EXPECT_STREQ(Error::GetText(), c.text) << c.code;
  }
}

}  // namespace
