#include "StoreLog.h"

// Failures always show; the steps only when asked for.
Q_LOGGING_CATEGORY(lcStore, "tnz.store", QtWarningMsg)
