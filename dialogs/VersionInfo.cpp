#include "VersionInfo.h"

// The build defines these (UTF-8 string literals); the fallbacks keep the file
// compilable on its own.
#ifndef TNZ_PRODUCT_NAME
#define TNZ_PRODUCT_NAME "ТНЗ-ОСЦИ-2.4"
#endif
#ifndef TNZ_COMMENTS
#define TNZ_COMMENTS "Программа связи с измерителем напряжений и вибраций"
#endif
#ifndef TNZ_FILE_VERSION
#define TNZ_FILE_VERSION "0.0.0"
#endif
#ifndef TNZ_COMPANY_NAME
#define TNZ_COMPANY_NAME "Лаборатория измерительных приборов"
#endif
#ifndef TNZ_COMPANY_PHONE
#define TNZ_COMPANY_PHONE "+7 (000) 000-00-00"
#endif
#ifndef TNZ_COMPANY_EMAIL
#define TNZ_COMPANY_EMAIL "support@example.org"
#endif
#ifndef TNZ_COMPANY_WEB
#define TNZ_COMPANY_WEB "www.example.org"
#endif

TVersionInfo BuildVersionInfo()
{
    TVersionInfo info;
    info.ProductName = QString::fromUtf8(TNZ_PRODUCT_NAME);
    info.Comments = QString::fromUtf8(TNZ_COMMENTS);
    info.FileVersion = QString::fromUtf8(TNZ_FILE_VERSION);
    info.CompanyName = QString::fromUtf8(TNZ_COMPANY_NAME);
    info.CompanyPhone = QString::fromUtf8(TNZ_COMPANY_PHONE);
    info.CompanyEMail = QString::fromUtf8(TNZ_COMPANY_EMAIL);
    info.CompanyWeb = QString::fromUtf8(TNZ_COMPANY_WEB);
    return info;
}
