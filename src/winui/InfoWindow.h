// InfoWindow: the narrow "Infomation" tool window (spelt so) docked above the main window. It
// shows one line, the mounted tape's name, in cyan on black; the drive names are kept but not
// shown. Closing it ends the program as closing the main window does (the owner's callback).
#pragma once

#include <QPointer>
#include <QString>
#include <functional>
#include <string>

class QWidget;

namespace winui {
class InfoWidget;
}

class InfoWindow final {
 public:
  static constexpr size_t kNameSize = 256;  // texts keep at most 255 bytes

  InfoWindow();
  ~InfoWindow();
  InfoWindow(const InfoWindow&) = delete;
  InfoWindow& operator=(const InfoWindow&) = delete;

  // Makes the (hidden) window owned by owner; onDestroyed runs once when it goes.
  bool Create(QWidget* owner, std::function<void()> onDestroyed);
  void Show();
  void Hide();
  void Move(int x, int y);  // 640 x 100 at (x, y); a hidden window stays hidden
  void Close();
  void SetTapeName(const std::string& text);
  void SetDisk1Name(const std::string& text);
  void SetDisk2Name(const std::string& text);
  void ClearTapeName() { SetTapeName(""); }
  void ClearDisk1Name() { SetDisk1Name(""); }
  void ClearDisk2Name() { SetDisk2Name(""); }
  void Repaint();

  QWidget* GetWidget() const;
  // The line the window draws.
  QString GetLineText() const;
  const std::string& GetTapeName() const { return tapeName; }
  const std::string& GetDisk1Name() const { return disk1Name; }
  const std::string& GetDisk2Name() const { return disk2Name; }

 private:
  friend class winui::InfoWidget;
  void Set(std::string& field, const std::string& text);

  QPointer<winui::InfoWidget> widget;
  std::function<void()> onDestroyed;
  std::string tapeName;
  std::string disk1Name;
  std::string disk2Name;
};
