#pragma once
// «Помощь → Сохранить сведения для поддержки…»: asks where, writes the
// support file (see SupportArchive.h) and says where it is.

class QWidget;

// The file dialog starts in the user's documents with a dated name.
void SaveSupportInfo(QWidget* mainWindow);
