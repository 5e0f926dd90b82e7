// The example's window: a list of the arguments of the latest start.
#pragma once

#include <QListWidget>
#include <QMainWindow>
#include <string>
#include <vector>

class MainWindow : public QMainWindow {
 public:
  MainWindow();
  // Replaces the list with arguments and prints what the list now shows
  // ("listing <count>", then "item: <text>" per entry), so that a script
  // can follow the window.
  void List(const std::vector<std::string>& arguments);

 private:
  QListWidget* FList;
};
