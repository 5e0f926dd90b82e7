#include "mainwindow.h"

#include <iostream>

MainWindow::MainWindow() : FList(new QListWidget(this)) {
  setWindowTitle("Qt example");
  setCentralWidget(FList);
  resize(320, 240);
}

void MainWindow::List(const std::vector<std::string>& arguments) {
  FList->clear();
  // Arguments are the bytes the start had, which Qt reads as the locale's
  // text encoding: UTF-8.
  for (const std::string& argument : arguments) FList->addItem(QString::fromStdString(argument));
  std::cout << "listing " << FList->count() << '\n';
  for (int row = 0; row < FList->count(); ++row)
    std::cout << "item: " << FList->item(row)->text().toStdString() << '\n';
  std::cout << std::flush;
}
