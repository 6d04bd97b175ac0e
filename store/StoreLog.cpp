#include "StoreLog.h"

Q_LOGGING_CATEGORY(lcStore, "tnz.store", QtInfoMsg)
