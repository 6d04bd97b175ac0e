#pragma once
// The reason a serial port could not be opened and the usual remedy, as one
// Russian line (UTF-8) shown under "Не удалось открыть порт COM<n>".

#include <string>

// err is TCommPort::LastOpenError(); 0 gives an empty text.
std::string PortOpenErrorHint(int err);
