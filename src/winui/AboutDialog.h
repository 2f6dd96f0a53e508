// The about box (modal) and the product's version strings, which also name the main window.
// Every control carries its id as its object name.
#pragma once

#include <QDialog>
#include <string>

std::string GetProductName();     // "Tarvolin"
std::string GetProductVersion();  // "0.1.5.0"
std::string GetProductTitle();    // "%s Version %s" of the two

class AboutDialog final : public QDialog {
 public:
  explicit AboutDialog(QWidget* owner);
};

// Runs the about box until it is closed.
void ShowAboutDialog(QWidget* owner);
