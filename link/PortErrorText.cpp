/*
 * Turns the errno of a failed port open into one Russian hint. Common causes get a fixed remedy;
 * any other code gets the system's own error text.
 */
#include "PortErrorText.h"

#include <cerrno>
#include <cstring>

std::string PortOpenErrorHint(int err)
{
    switch (err) {
    case 0:
        return {};
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return "Нет такого устройства: проверьте кабель, номер порта и что адаптер подключён.";
    case EACCES:
    case EPERM:
        return "Нет доступа к порту: пользователь должен входить в группу владельца устройства "
               "(обычно dialout), после чего нужно заново войти в систему.";
    case EBUSY:
    // flock with LOCK_NB in TCommPort::OpenDevice fails with this code when another program holds
    // the lock.
    case EWOULDBLOCK:
        return "Порт занят другой программой.";
    case ENOTTY:
        return "Указанное устройство не является последовательным портом.";
    default:
        break;
    }
    char buffer[256];
    // GNU strerror_r may return its own static text instead of filling buffer.
    const char* text = ::strerror_r(err, buffer, sizeof buffer);
    return std::string("Системная ошибка: ") + text + ".";
}
