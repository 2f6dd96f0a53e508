// The settings dialogs' effect on the settings record, the new-disk parameters and the about box.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include "framework/Config.h"
#include "platform/MessageBox.h"
#include "platform/WindowLink.h"
#include "winui/AboutDialog.h"
#include "winui/CpuClockDialog.h"
#include "winui/DipSwitchDialog.h"
#include "winui/NewDiskDialog.h"

namespace {

class Boxes final : public platform::IMessageBoxHandler {
 public:
  int Show(void*, const std::string& text, const std::string& caption, platform::MessageIcon) override {
    shown.push_back(text + "|" + caption);
    return platform::kMessageBoxOK;
  }
  std::vector<std::string> shown;
};

class Posts final : public IWindowLink {
 public:
  void PostMessage(uint32_t message, uintptr_t, intptr_t) override { messages.push_back(message); }
  bool RequestKeyState(uint8_t*, int) override { return false; }
  std::vector<uint32_t> messages;
};

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetMessageBoxHandler(&boxes);
    InitConfig(&config);
  }
  void TearDown() override { platform::SetMessageBoxHandler(nullptr); }
  template <typename T>
  static T* Control(QWidget* dialog, int id) {
    T* c = dialog->findChild<T*>(QString::number(id));
    EXPECT_NE(c, nullptr) << id;
    return c;
  }
  static void Click(QWidget* dialog, int id) {
    if (auto* b = Control<QAbstractButton>(dialog, id)) QTest::mouseClick(b, Qt::LeftButton);
  }

  Boxes boxes;
  Posts posts;
  Config config{};
};

TEST_F(DialogTest, CpuClockAppliesWholeMegahertzAndAsksTheWindowToApply) {
  config.CPUClock = 45;
  auto* dialog = new CpuClockDialog(nullptr, &config, &posts);
  QPointer<CpuClockDialog> alive = dialog;
  dialog->Show();
  QLineEdit* field = Control<QLineEdit>(dialog, 1182);
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->text(), "4");  // 45 shows as whole MHz

  field->clear();
  QTest::keyClicks(field, "8x");  // digits only
  EXPECT_EQ(field->text(), "8");
  Click(dialog, 1173);
  EXPECT_EQ(config.CPUClock, 80);
  EXPECT_EQ(posts.messages, (std::vector<uint32_t>{UM_APPLYCONFIG}));
  EXPECT_EQ(boxes.shown, (std::vector<std::string>{"適用しました。|CPU設定"}));

  // Values the settings file would refuse are held to its limits.
  for (const auto& [typed, clock] : {std::pair{"", 1}, {"0", 1}, {"99999999999", 1000}, {"100", 1000}}) {
    field->setText(QString::fromUtf8(typed));
    Click(dialog, 1173);
    EXPECT_EQ(config.CPUClock, clock) << typed;
  }

  Click(dialog, 1172);  // Default
  EXPECT_EQ(config.CPUClock, 40);
  EXPECT_EQ(field->text(), "4");
  EXPECT_EQ(boxes.shown.back(), "デフォルト設定に戻しました。|DIP-SWITCH設定");
  EXPECT_EQ(posts.messages.size(), 6u);

  Click(dialog, 1174);  // Back closes and frees the dialog
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(alive);
}

TEST_F(DialogTest, DipSwitchButtonsEditAWorkingCopyThatApplyStores) {
  config.DipSw = 0;
  auto* dialog = new DipSwitchDialog(nullptr, &config);
  dialog->Show();
  EXPECT_TRUE(Control<QRadioButton>(dialog, 1144)->isChecked());  // bit 0 clear
  const struct {
    int id;
    uint32_t word;
  } clicks[] = {
      {1145, 0x001},  // bit 0 set
      {1157, 0x041},  // bit 6 set by the left button of its pair
      {1156, 0x001},  // and cleared by the right one
      {1165, 0x401},  // bit 10
      {1144, 0x400},
  };
  for (const auto& c : clicks) {
    Click(dialog, c.id);
    EXPECT_EQ(dialog->GetWorkingCopy(), c.word) << c.id;
  }
  EXPECT_EQ(config.DipSw, 0);  // not before Apply
  Click(dialog, 1173);
  EXPECT_EQ(config.DipSw, 0x400);
  EXPECT_EQ(boxes.shown.back(), "適用しました。|DIP-SWITCH設定");

  Click(dialog, 1172);  // Default, then Apply
  EXPECT_EQ(boxes.shown.back(), "デフォルト設定に戻しました。|DIP-SWITCH設定");
  for (int bit = 0; bit <= 10; ++bit) {
    const bool set = (DipSwitchDialog::kDefault >> bit & 1) != 0;
    EXPECT_TRUE(Control<QRadioButton>(dialog, 1144 + 2 * bit + (set ? 1 : 0))->isChecked()) << bit;
  }
  Click(dialog, 1173);
  EXPECT_EQ(config.DipSw, 0x773);
  EXPECT_FALSE(dialog->OnButton(1174 + 1));  // not a button of the dialog
  dialog->close();
}

TEST_F(DialogTest, NewDiskKeepsSixteenBytesOfTitleAndOffersFormatOnlyFor2D) {
  NewDiskParams params;
  NewDiskDialog dialog(&params, nullptr);
  dialog.show();
  QCheckBox* format = Control<QCheckBox>(&dialog, 1111);
  ASSERT_NE(format, nullptr);
  Click(&dialog, 1111);
  EXPECT_TRUE(params.basicFormat);
  Click(&dialog, 1109);  // 2DD
  EXPECT_EQ(params.type, 1);
  EXPECT_FALSE(format->isEnabled());
  EXPECT_TRUE(params.basicFormat);  // the choice stays
  Click(&dialog, 1110);
  EXPECT_EQ(params.type, 2);
  Click(&dialog, 1108);
  EXPECT_TRUE(format->isEnabled());

  QTest::keyClicks(Control<QLineEdit>(&dialog, 1107), "ABCDEFGHIJKLMNOPQRST");
  Click(&dialog, 1);
  EXPECT_STREQ(params.title, "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(dialog.result(), 1);

  // Two-byte characters: seven of them and a half-width letter fill 15 bytes; the next one would
  // be cut in two, so it is left out.
  NewDiskDialog kanji(&params, nullptr);
  Control<QLineEdit>(&kanji, 1107)->setText(QString::fromUtf8("A漢字漢字漢字漢字"));
  Click(&kanji, 1);
  EXPECT_EQ(std::string(params.title).size(), 15u);

  // ShowNewDiskDialog starts from empty params and reports Cancel as false.
  QTimer::singleShot(50, [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = dynamic_cast<NewDiskDialog*>(w); d && d->isVisible())
        QTest::mouseClick(d->findChild<QPushButton*>("2"), Qt::LeftButton);
  });
  EXPECT_FALSE(ShowNewDiskDialog(&params, nullptr));
  EXPECT_STREQ(params.title, "");
  EXPECT_EQ(params.type, 0);
  EXPECT_FALSE(params.basicFormat);
}

TEST_F(DialogTest, AboutShowsTheProductAndVersion) {
  AboutDialog about(nullptr);
  EXPECT_EQ(about.windowTitle(), QString::fromUtf8("バージョン情報 Tarvolin"));
  EXPECT_EQ(Control<QLabel>(&about, 1000)->text(), "PC-8801 Emulator Tarvolin Version0.1.5.0");
  EXPECT_EQ(GetProductTitle(), "Tarvolin Version 0.1.5.0");
}

}  // namespace
